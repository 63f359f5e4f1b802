#include "store_child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace test {
namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		deadline - std::chrono::steady_clock::now());
	return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string unescaped(const std::string &text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '\\' && i + 1 < text.size()) {
			++i;
			out += text[i] == 'n' ? '\n' : text[i];
		} else {
			out += text[i];
		}
	}
	return out;
}

bool parse(const std::string &text, ChildReport &report)
{
	std::istringstream lines(text);
	bool result = false;
	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string key;
		words >> key;
		if (key == "result")
			result = static_cast<bool>(words >> report.result);
		else if (key == "fds")
			words >> report.fds;
		else if (key == "counter")
			words >> report.counter;
		else if (key == "growth")
			words >> report.usual_kib >> report.measured_kib;
		else if (key == "message") {
			int level = 0;
			words >> level;
			words.get();  // the space before the text
			std::string rest;
			std::getline(words, rest);
			report.messages.push_back({level, unescaped(rest)});
		} else {
			return false;
		}
	}
	return result;
}

}  // namespace

StoreChild::StoreChild(const std::vector<std::string> &args)
{
	int to_child[2];
	int from_child[2];
	if (pipe2(to_child, O_CLOEXEC) != 0)
		return;
	if (pipe2(from_child, O_CLOEXEC) != 0) {
		close(to_child[0]);
		close(to_child[1]);
		return;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
	std::vector<std::string> words = target_command(POE_STORE_CHILD);
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv = argv_of(words);
	if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		pid_ = -1;
	posix_spawn_file_actions_destroy(&actions);
	close(to_child[0]);
	close(from_child[1]);
	in_ = to_child[1];
	out_ = from_child[0];
}

StoreChild::~StoreChild()
{
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	if (in_ >= 0)
		close(in_);
	if (out_ >= 0)
		close(out_);
}

bool StoreChild::await(char byte, std::chrono::milliseconds limit)
{
	pollfd p{out_, POLLIN, 0};
	char got = 0;
	return pid_ > 0 && poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
	       read(out_, &got, 1) == 1 && got == byte;
}

bool StoreChild::go()
{
	return write(in_, "G", 1) == 1;
}

ChildReport StoreChild::finish(std::chrono::milliseconds limit)
{
	ChildReport report;
	if (pid_ <= 0)
		return report;
	const auto deadline = std::chrono::steady_clock::now() + limit;
	std::string text;
	bool ended = false;
	while (!ended) {
		pollfd p{out_, POLLIN, 0};
		if (poll(&p, 1, remaining_ms(deadline)) != 1)
			break;
		char buffer[4096];
		const ssize_t n = read(out_, buffer, sizeof buffer);
		if (n > 0)
			text.append(buffer, static_cast<std::size_t>(n));
		else
			ended = true;
	}
	report.in_time = ended;
	if (!ended)
		kill(pid_, SIGKILL);
	int status = 0;
	waitpid(pid_, &status, 0);
	pid_ = -1;
	if (WIFSIGNALED(status) && !(WTERMSIG(status) == SIGKILL && !ended))
		report.signal = WTERMSIG(status);
	report.reported = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
			  parse(text, report);
	return report;
}

}  // namespace test
