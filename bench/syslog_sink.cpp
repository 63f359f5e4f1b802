// The plugin's syslog messages are formatted as syslog would format them and
// then dropped: the benchmark measures the plugin, not the machine's log
// daemon, and leaves nothing in the machine's log.
#undef _FORTIFY_SOURCE
#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace {

void sink(const char *format, va_list args)
{
	const int saved = errno;
	char text[1024];
	std::vsnprintf(text, sizeof text, format, args);
	asm volatile("" : : "r"(text) : "memory");
	errno = saved;
}

}  // namespace

extern "C" {

void __syslog_chk(int priority, int flag, const char *format, ...);
void __vsyslog_chk(int priority, int flag, const char *format, va_list args);

void syslog(int, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	sink(format, args);
	va_end(args);
}

void vsyslog(int, const char *format, va_list args)
{
	sink(format, args);
}

void __syslog_chk(int, int, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	sink(format, args);
	va_end(args);
}

void __vsyslog_chk(int, int, const char *format, va_list args)
{
	sink(format, args);
}

}  // extern "C"
