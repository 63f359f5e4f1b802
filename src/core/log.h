// The plugin's only path to syslog. It never opens the log: identity and
// facility are the host's.
//
// Every message text is the system's own and stays verbatim, odd spellings
// ("get get proxy"), trailing newlines and the "%p" of a null pointer
// included, so that the log reads as the system's always has; the tests hold
// each text to that. Do not tidy them.
#pragma once

#include <syslog.h>

namespace poe::core {

// Any syslog level: the plugin logs at LOG_ERR (3), LOG_WARNING (4) and
// LOG_DEBUG (7), the reference host at LOG_INFO (6) as well. "%m" is
// honoured.
void log_msg(int level, const char *format, ...) noexcept
	__attribute__((format(printf, 2, 3)));

}  // namespace poe::core
