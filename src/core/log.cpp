/*
 * Hands a printf-style message and its argument list on to vsyslog unchanged.
 */
#include "core/log.h"

#include <cstdarg>

namespace poe::core {

void log_msg(int level, const char *format, ...) noexcept
{
	va_list args;
	va_start(args, format);
	vsyslog(level, format, args);
	va_end(args);
}

}  // namespace poe::core
