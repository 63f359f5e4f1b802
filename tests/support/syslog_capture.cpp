/*
 * Defines the syslog functions in the program itself, so calls that bind here are recorded instead
 * of reaching the system log. All four forms end in record, which formats the message and appends
 * it to a list guarded by g_mutex. The macro goes before the first header, because fortified
 * headers may define syslog inline and clash with the definitions below.
 */
#undef _FORTIFY_SOURCE
#include "syslog_capture.h"

#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace test {
namespace {

std::mutex g_mutex;
std::vector<LogLine> g_lines;
bool g_echo = false;
std::atomic<bool> g_keep{true};

void record(int priority, const char *format, va_list args)
{
	// Callers of syslog may still need errno, which the calls below can change.
	const int saved_errno = errno;
	char buffer[2048];
	std::vsnprintf(buffer, sizeof buffer, format, args);  // glibc expands %m
	// Tested before the lock, so dropped messages never contend for it.
	if (!g_keep.load(std::memory_order_relaxed)) {
		errno = saved_errno;
		return;
	}
	std::lock_guard lock(g_mutex);
	// The mask strips the facility: LOG_DAEMON | LOG_ERR, 24 + 3, is stored as 3.
	g_lines.push_back({priority & LOG_PRIMASK, buffer});
	if (g_echo)
		std::fprintf(stderr, "syslog<%d> %s\n", priority & LOG_PRIMASK, buffer);
	errno = saved_errno;
}

}  // namespace

std::vector<LogLine> captured_log()
{
	std::lock_guard lock(g_mutex);
	return g_lines;
}

void clear_log()
{
	std::lock_guard lock(g_mutex);
	g_lines.clear();
}

void echo_log(bool on)
{
	g_echo = on;
}

void keep_log(bool on)
{
	g_keep = on;
}

}  // namespace test

extern "C" {

// The fortified forms glibc's headers route syslog to.
void __syslog_chk(int priority, int flag, const char *format, ...);
void __vsyslog_chk(int priority, int flag, const char *format, va_list args);

__attribute__((visibility("default"))) void syslog(int priority, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	test::record(priority, format, args);
	va_end(args);
}

__attribute__((visibility("default"))) void vsyslog(int priority, const char *format,
						     va_list args)
{
	test::record(priority, format, args);
}

__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char *format,
							 ...)
{
	va_list args;
	va_start(args, format);
	test::record(priority, format, args);
	va_end(args);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int,
							  const char *format, va_list args)
{
	test::record(priority, format, args);
}

}  // extern "C"
