// A start or an append of the store in a process of its own, for tests that
// must outlive a plugin that blocks or is killed by a signal, and for those
// that measure its memory. The clock is fixed as in the unit tests.
//
// usage: history_store_child <command> <store> <config> <user> [<small store>]
//   start          plugin_init, once told to
//   append         plugin_init, then one append once told to
//   start-memory   plugin_init on <small store>, then on <store>
//   append-memory  as start-memory, each start followed by one append
// Stdout: "S" when ready (then it waits for a byte on stdin, except for the
// -memory commands), "R" when about to make the call, then the report, one
// item a line:
//   result <n> / fds <open descriptors gained> / counter <n> /
//   growth <peak KiB over the small store> <over the store> /
//   message <level> <text, with \\ and \n escaped>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/paths.h"
#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "poe_power_plugin.h"
#include "syslog_capture.h"
#include "test_support.h"

namespace {

constexpr time_t kNow = 1772874303;  // Sat Mar  7 09:05:03 2026, as in the unit tests

time_t fixed_time(time_t *out)
{
	if (out)
		*out = kNow;
	return kNow;
}

tm *utc(const time_t *when, tm *out)
{
	return gmtime_r(when, out);
}

int no_fsync(int fd)
{
	return fd >= 0 ? 0 : -1;
}

int set_extra_power(double)
{
	return 1;
}

void power_changed() {}

long status_kib(const char *field)
{
	FILE *status = std::fopen("/proc/self/status", "r");
	if (!status)
		return -1;
	char line[256];
	long kib = -1;
	while (std::fgets(line, sizeof line, status))
		if (std::strncmp(line, field, std::strlen(field)) == 0)
			kib = std::atol(line + std::strlen(field));
	std::fclose(status);
	return kib;
}

// Starts the peak of resident memory afresh; the current figure.
long reset_peak()
{
	const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
	if (fd < 0 || write(fd, "5", 1) != 1)
		std::exit(6);
	close(fd);
	return status_kib("VmRSS:");
}

void say(const char *byte)
{
	if (write(STDOUT_FILENO, byte, 1) != 1)
		std::exit(4);
}

std::string escaped(const std::string &text)
{
	std::string out;
	for (const char c : text) {
		if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else
			out += c;
	}
	return out;
}

// What the plugin records after a start with the parents' configurations:
// 25.5 W requested, and the 25.5 W of class 4.
constexpr double kRequested = 25.5;
constexpr double kReceived = 25.5;

struct Run {
	const char *store;
	const char *config;
	const char *user;
};

int start(const Run &run)
{
	const std::string store = run.store;
	poe::core::paths::override_for_testing(store.c_str(), (store + "/poeclass").c_str());
	return plugin_init(run.user, run.config, set_extra_power, power_changed);
}

// The peak growth of resident memory over a start (and an append).
long measured(const Run &run, bool append, int &result)
{
	plugin_exit();
	test::clear_log();
	const long before = reset_peak();
	result = start(run);
	if (append && result)
		result = poe::history::negotiation_log_append("SW", kRequested, kReceived);
	return status_kib("VmHWM:") - before;
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc < 5)
		return 2;
	const std::string command = argv[1];
	const Run run{argv[2], argv[3], argv[4]};

	static poe::history::FileOps table;
	table = poe::history::system_file_ops();
	table.time = fixed_time;
	table.localtime_r = utc;
	const bool memory = command.ends_with("-memory");
	if (memory)
		table.fsync = no_fsync;  // the figure is memory; spare the disk
	poe::history::set_file_ops_for_testing(&table);

	std::string report;
	int result = -1;
	int fds = 0;
	if (command == "start" || command == "append") {
		if (command == "append" && start(run) != 1)
			return 3;
		test::clear_log();
		say("S");
		char go;
		if (read(STDIN_FILENO, &go, 1) != 1)
			return 4;
		say("R");
		const int before = test::open_fd_count();
		result = command == "append"
				 ? poe::history::negotiation_log_append("SW", kRequested, kReceived)
				 : start(run);
		fds = test::open_fd_count() - before;
	} else if (memory && argc == 6) {
		const bool append = command == "append-memory";
		say("R");
		// The small store first: what the same calls cost as a rule,
		// including whatever they touch for the first time.
		const long usual = measured({argv[5], run.config, run.user}, append, result);
		const long big = measured(run, append, result);
		report += "growth " + std::to_string(usual) + " " + std::to_string(big) + "\n";
	} else {
		return 2;
	}

	report += "result " + std::to_string(result) + "\n";
	report += "fds " + std::to_string(fds) + "\n";
	report += "counter " + std::to_string(poe::core::g_state.history.negotiation_counter) + "\n";
	for (const test::LogLine &line : test::captured_log())
		report += "message " + std::to_string(line.level) + " " + escaped(line.text) + "\n";
	for (std::size_t done = 0; done < report.size();) {
		const ssize_t n = write(STDOUT_FILENO, report.data() + done, report.size() - done);
		if (n <= 0)
			return 4;
		done += static_cast<std::size_t>(n);
	}
	// The end of the report, before an exit that a leak checker may make slow.
	close(STDOUT_FILENO);
	plugin_exit();
	return 0;
}
