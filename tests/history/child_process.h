// A test program of ours in a process of its own: started with posix_spawn
// (qemu-user runs no child by itself, so through the target's emulator), its
// standard output and, when asked for, its standard input on pipes; killed
// and reaped when it goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

class ChildProcess {
public:
	ChildProcess(const char *program, const std::vector<std::string> &args, bool with_stdin);
	~ChildProcess();
	ChildProcess(const ChildProcess &) = delete;
	ChildProcess &operator=(const ChildProcess &) = delete;

	bool started() const { return pid_ > 0; }
	int in() const { return in_; }    // its standard input; -1 without
	int out() const { return out_; }  // its standard output

	// One byte of its output within `timeout_ms`; false at a time-out or at
	// the end of its output.
	bool read_byte(char *byte, int timeout_ms);
	// Waits for it to end, after SIGKILL when `kill_first`; its wait status.
	int reap(bool kill_first);

private:
	pid_t pid_ = -1;
	int in_ = -1;
	int out_ = -1;
};

}  // namespace test
