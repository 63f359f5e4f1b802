// poe-host as a child process: its standard output read line by line while
// the test's main context runs, its standard error kept in a file.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "bus_support.h"
#include "test_support.h"

namespace test {

class HostProcess {
public:
	HostProcess() = default;
	~HostProcess();
	HostProcess(const HostProcess &) = delete;
	HostProcess &operator=(const HostProcess &) = delete;

	// Before start: run this program instead of poe-host (another host).
	void set_program(std::string program) { program_ = std::move(program); }
	// Starts poe-host with `args`, with `env` added to the environment.
	// With `merge_stderr`, its standard error (the copy of the system log
	// that --foreground makes) comes among the lines of its output.
	bool start(const std::vector<std::string> &args,
		   const std::vector<std::pair<std::string, std::string>> &env = {},
		   bool merge_stderr = false);

	// Waits until `n` events (lines other than log lines) have been
	// printed; false on time-out or when the output ended before.
	bool wait_lines(size_t n, int timeout_ms = 10000);
	// Before start: run it as this user and group (the test must be root).
	void run_as(uid_t uid, gid_t gid)
	{
		ids_[0] = uid;
		ids_[1] = gid;
		run_as_ = true;
	}

	// Waits until `n` lines of the output contain `text`.
	bool wait_for_text(const std::string &text, int timeout_ms = 10000, size_t n = 1);
	// Waits until its standard error (not merged) contains `text` `n` times.
	bool wait_for_error_text(const std::string &text, int timeout_ms = 10000, size_t n = 1);
	// Closes the test's end of its standard output.
	void close_output();
	// The events printed so far, without log lines.
	std::vector<std::string> lines() const;
	// The process id, while it runs.
	std::string pid() const;

	void send_signal(int signal);
	// Waits until the process has ended and its output is read to the end.
	bool wait_exit(int timeout_ms = 10000);
	// After wait_exit: the exit code, or -1 when a signal ended it.
	int exit_code() const;
	// Its standard error; merged into the output, the whole output.
	std::string error_output() const;

private:
	static void on_exit(GObject *source, GAsyncResult *result, gpointer data);

	TempDir dir_;
	std::string program_ = POE_HOST_PROGRAM;
	std::string stderr_path_;
	GSubprocess *process_ = nullptr;
	LineReader out_;  // every line, log lines included
	bool merged_ = false;
	bool run_as_ = false;
	unsigned ids_[2] = {};
	bool exited_ = false;
};

}  // namespace test
