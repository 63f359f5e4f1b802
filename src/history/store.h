// The persistent negotiation store: set up at start, counted at start.
#pragma once

#include <climits>

#include "core/state.h"
#include "history/store_io.h"

namespace poe::history {

// negotiation_counter for a log of `lines` lines. The log is the service
// user's to grow: one of more than INT_MAX lines shows INT_MAX, never a
// negative count, and is trimmed at the next append all the same.
constexpr int counter_of(long long lines) noexcept
{
	return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
}

// plugin_init's first step: no log counted yet.
inline void reset_negotiation_counter() noexcept
{
	core::g_state.history.negotiation_counter = 0;
}

// The number of entries in the negotiation log, as last counted.
inline int negotiation_counter() noexcept
{
	return core::g_state.history.negotiation_counter;
}

// Creates the persistent directory and an empty log on first use (owned by
// `user` and the group of the same name) and opens negotiation_log_file.
// 1 on success; 0 after a failure it has logged.
int setup_persistent(const char *user) noexcept;

// Sets negotiation_counter to the number of lines of the log. 1 on success;
// 0 after a read failure it has logged (the stream is then closed).
int read_negotiation_counter() noexcept;

// Closes negotiation_log_file when open and clears it. Through the
// file-operations table, as every other call on the store; its result is of
// no use, nothing is written through this stream.
void close_negotiation_log() noexcept;

// Closes negotiation_log_file and opens it again on the log in the store's
// directory `dir`: on the file `expected` when given, the one a step has
// just put at the log's name. Empty on failure; the caller reports it.
OpenedStream reopen_negotiation_log(int dir, Owners owners, const FileId *expected) noexcept;

}  // namespace poe::history
