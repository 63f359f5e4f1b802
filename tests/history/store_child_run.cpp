/*
 * Paces a helper process byte by byte through its pipes and turns what it prints into a
 * ChildReport. A caller may wait for a byte and send one back while the child runs, then calls
 * finish once. That call gathers the output until it ends or the deadline passes, reaps the child,
 * and parses the text only after an exit with status 0.
 */
#include "store_child_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace test {
namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		deadline - std::chrono::steady_clock::now());
	// Clamped because poll takes a negative timeout as "wait forever".
	return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string unescaped(const std::string &text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); ++i) {
		// A backslash that ends the text has nothing to escape and is kept as it is.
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
			// An unknown key, or an empty line, rejects the whole report, though fields already
			// read stay set.
			return false;
		}
	}
	return result;
}

}  // namespace

StoreChild::StoreChild(const std::vector<std::string> &args)
	: child_(POE_STORE_CHILD, args, true)
{
}

bool StoreChild::await(char byte, std::chrono::milliseconds limit)
{
	char got = 0;
	return child_.read_byte(&got, static_cast<int>(limit.count())) && got == byte;
}

bool StoreChild::go()
{
	return write(child_.in(), "G", 1) == 1;
}

ChildReport StoreChild::finish(std::chrono::milliseconds limit)
{
	ChildReport report;
	if (!child_.started())
		return report;
	const auto deadline = std::chrono::steady_clock::now() + limit;
	std::string text;
	bool ended = false;
	while (!ended) {
		pollfd p{child_.out(), POLLIN, 0};
		// A timeout gives 0 and an error -1; both leave `ended` false.
		if (poll(&p, 1, remaining_ms(deadline)) != 1)
			break;
		char buffer[4096];
		const ssize_t n = read(child_.out(), buffer, sizeof buffer);
		if (n > 0)
			text.append(buffer, static_cast<std::size_t>(n));
		else
			ended = true;
	}
	report.in_time = ended;
	const int status = child_.reap(!ended);
	// SIGKILL after a missed deadline is finish's own doing, so it is not reported as the child's
	// death.
	if (WIFSIGNALED(status) && !(WTERMSIG(status) == SIGKILL && !ended))
		report.signal = WTERMSIG(status);
	report.reported = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
			  parse(text, report);
	return report;
}

}  // namespace test
