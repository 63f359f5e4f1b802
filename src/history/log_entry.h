// The text of one negotiation log entry, apart from any I/O.
#pragma once

#include <cstddef>
#include <ctime>

namespace poe::history {

constexpr std::size_t kLogEntrySize = 100;

// "<type>\t<watts, one decimal>\t<asctime text>\n". false when the entry
// would take kLogEntrySize bytes or more (errno EMSGSIZE), or cannot be
// formatted (errno set by the formatting, if at all).
bool format_log_entry(char (&out)[kLogEntrySize], const char *negotiation_type, double watts,
		      const tm &local_time) noexcept;

// Whether data[0, length) is a line that an entry could be: a type "HW" or
// "SW", a tab, watts with one decimal, a tab, an asctime text and the
// newline that ends it, under kLogEntrySize bytes. An empty line, a torn
// one, one with a CR or a NUL inside is none.
bool could_be_entry(const char *data, std::size_t length) noexcept;

}  // namespace poe::history
