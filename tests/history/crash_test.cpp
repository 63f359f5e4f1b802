// Crash consistency: a child appends in a loop and is killed with SIGKILL at
// random moments. After every kill the log holds only whole entries and is
// the history before or after one append, and a fresh start counts it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "core/state.h"
#include "history/store.h"
#include "history_fixture.h"

namespace {

using poe::core::g_state;

constexpr int kKills = 200;
constexpr auto kTimeLimit = std::chrono::seconds(120);

// history_crash_child appending from `first` on: 'R' once ready, then 'A'
// after each append.
class Child {
public:
	Child(const std::string &dir, long first)
		: child_(POE_CRASH_CHILD, {dir, std::to_string(first)}, false)
	{
	}

	// Waits (bounded) for the child's first byte.
	bool ready()
	{
		char byte = 0;
		return child_.read_byte(&byte, 10000) && byte == 'R';
	}
	// Waits (bounded) until the child has reported `count` appends; returns
	// how many it reported.
	int await_appends(int count)
	{
		int seen = 0;
		char byte = 0;
		while (seen < count && child_.read_byte(&byte, 10000))
			seen += byte == 'A';
		return seen;
	}
	// Kills the child; its status, and the appends it reported complete
	// since the last await_appends.
	int kill_now(int &reported)
	{
		const int status = child_.reap(true);
		reported = 0;
		char buffer[256];
		for (ssize_t n; (n = read(child_.out(), buffer, sizeof buffer)) > 0;)
			reported += static_cast<int>(std::count(buffer, buffer + n, 'A'));
		return status;
	}

private:
	test::ChildProcess child_;
};

// The received powers of the entries, oldest first; fails on any line that is
// not a whole, well-formed entry.
std::vector<long> entries_of(const std::string &log)
{
	static const std::regex entry(
		"SW\t([0-9]+)\\.0\t(Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
		"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
		"[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");
	std::vector<long> powers;
	EXPECT_TRUE(log.empty() || log.back() == '\n') << "a torn last line";
	std::istringstream lines(log);
	for (std::string line; std::getline(lines, line);) {
		std::smatch match;
		if (!std::regex_match(line, match, entry)) {
			ADD_FAILURE() << "not an entry: " << line;
			return {};
		}
		powers.push_back(std::stol(match[1]));
	}
	return powers;
}

class CrashConsistency : public test::HistoryTest {};

TEST_F(CrashConsistency, KilledAtRandomTheLogIsTheOldOrTheNewHistory)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	std::uniform_int_distribution<int> appends_first(0, 2);
	std::uniform_real_distribution<double> fraction(0.0, 1.5);
	// How long one append takes here (it differs by far under an emulator),
	// so that the kills spread over every moment of an append.
	double append_us = 1000.0;
	const std::string user = test::current_user_name();
	const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;

	long appended = 0;  // entries 1..appended have been written
	int kills = 0;
	int killed_mid_run = 0;
	int torn = 0;  // kills that left a temporary log behind
	while (kills < kKills && std::chrono::steady_clock::now() < deadline) {
		Child child(store_dir(), appended + 1);
		ASSERT_TRUE(child.ready()) << "the child did not set up the store";
		const int wanted = appends_first(random);
		const auto started = std::chrono::steady_clock::now();
		const int awaited = child.await_appends(wanted);
		ASSERT_EQ(awaited, wanted) << "the child stopped appending";
		if (wanted > 0) {
			const std::chrono::duration<double, std::micro> took =
				std::chrono::steady_clock::now() - started;
			append_us = 0.8 * append_us + 0.2 * took.count() / wanted;
		}
		// The random moment is the point of this test, not a wait.
		std::this_thread::sleep_for(
			std::chrono::microseconds(static_cast<long>(fraction(random) * append_us)));
		int reported = 0;
		const int status = child.kill_now(reported);
		reported += awaited;
		++kills;
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
			<< "the child ended by itself, status " << status;

		const std::vector<long> powers = entries_of(test::read_file(log_path()));
		ASSERT_FALSE(HasFailure());
		// The reported appends are in; one more may have been renamed in
		// before the child could report it.
		const long now = powers.empty() ? 0 : powers.back();
		ASSERT_TRUE(now == appended + reported || now == appended + reported + 1)
			<< "had " << appended << ", reported " << reported << ", log ends at " << now;
		const long kept = std::min<long>(now, 41);
		ASSERT_EQ(static_cast<long>(powers.size()), kept);
		for (long i = 0; i < kept; ++i)
			ASSERT_EQ(powers[i], now - kept + 1 + i) << "entry " << i;
		killed_mid_run += now > appended;
		torn += test::file_exists(tmp_path());
		appended = now;

		// A fresh start counts what the kill left.
		ASSERT_EQ(poe::history::setup_persistent(user.c_str()), 1);
		ASSERT_EQ(poe::history::read_negotiation_counter(), 1);
		EXPECT_EQ(g_state.history.negotiation_counter, kept);
		plugin_exit();
	}
	EXPECT_GE(kills, 20) << "too few kills within the time limit";
	EXPECT_GT(killed_mid_run, 0) << "no kill came after an append";
	EXPECT_GT(appended, 41) << "the bound was never reached";
	EXPECT_GT(torn, 0) << "no kill came during an append";
	RecordProperty("kills", kills);
	RecordProperty("torn", torn);
	RecordProperty("appends", static_cast<int>(appended));
}

}  // namespace
