/*
 * Spawns a program with its output, and optionally its input, on pipes, then polls that output and
 * collects the wait status. A positive pid_ marks a child not yet reaped and gates both read_byte
 * and the destructor's kill. The pipe ends outlive reap, so output still buffered can be read
 * through out().
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace test {

ChildProcess::ChildProcess(const char *program, const std::vector<std::string> &args,
			   bool with_stdin)
{
	int to_child[2] = {-1, -1};
	int from_child[2];
	if (with_stdin && pipe2(to_child, O_CLOEXEC) != 0)
		return;
	// Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 stay
	// open there.
	if (pipe2(from_child, O_CLOEXEC) != 0) {
		if (with_stdin) {
			close(to_child[0]);
			close(to_child[1]);
		}
		return;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (with_stdin)
		posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
	std::vector<std::string> words = target_command(program);
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv = argv_of(words);
	if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		pid_ = -1;
	posix_spawn_file_actions_destroy(&actions);
	if (with_stdin) {
		close(to_child[0]);
		in_ = to_child[1];
	}
	// While the parent held this write end, reading would never reach the end of output.
	close(from_child[1]);
	out_ = from_child[0];
}

ChildProcess::~ChildProcess()
{
	if (pid_ > 0)
		(void)reap(true);
	if (in_ >= 0)
		close(in_);
	if (out_ >= 0)
		close(out_);
}

bool ChildProcess::read_byte(char *byte, int timeout_ms)
{
	pollfd p{out_, POLLIN, 0};
	return pid_ > 0 && poll(&p, 1, timeout_ms) == 1 && read(out_, byte, 1) == 1;
}

int ChildProcess::reap(bool kill_first)
{
	if (kill_first)
		kill(pid_, SIGKILL);
	int status = 0;
	waitpid(pid_, &status, 0);
	// Keeps the destructor from signalling a process id that may since be reused.
	pid_ = -1;
	return status;
}

}  // namespace test
