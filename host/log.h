// The host's path to syslog, opened by main() with the host's identity; the
// plugin logs through the same log with a priority only.
#pragma once

#include <syslog.h>

namespace host {

// Any syslog level; "%m" is honoured.
void log_msg(int level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

}  // namespace host
