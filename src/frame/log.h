// The plugin's only path to syslog. It never opens the log: identity and
// facility are the host's.
#pragma once

#include <syslog.h>

namespace poe {

// level: LOG_ERR (3), LOG_WARNING (4) or LOG_DEBUG (7). "%m" is honoured.
void log_msg(int level, const char *format, ...) noexcept
	__attribute__((format(printf, 2, 3)));

}  // namespace poe
