#include "history/log_entry.h"

#include <cerrno>
#include <cstdio>

namespace poe::history {

bool format_log_entry(char (&out)[kLogEntrySize], const char *negotiation_type, double watts,
		      const tm &local_time) noexcept
{
	// asctime's fixed English form, whatever locale the host has set, with
	// its newline ending the entry.
	char time_text[26];
	if (!asctime_r(&local_time, time_text))
		return false;
	const int length =
		std::snprintf(out, sizeof out, "%s\t%.1f\t%s", negotiation_type, watts, time_text);
	if (length < 0)
		return false;
	if (static_cast<std::size_t>(length) >= sizeof out) {
		errno = EMSGSIZE;  // the caller's message names the cause
		return false;
	}
	return true;
}

}  // namespace poe::history
