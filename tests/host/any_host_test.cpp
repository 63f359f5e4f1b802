// What the camera gets from a daemon that starts late, restarts, fails,
// falls silent or speaks another type, with a host that does nothing for
// the plugin beyond loading it, linking it and running the main loop.
#include <csignal>

#include "any_host.h"
#include "named_case.h"

namespace {

using test::AnyHost;
using test::device_ms;
using test::Simulator;

const std::vector<std::string> kSettled = {"allocation 25.5", "stable on"};

// The host comes up first; the daemon, started later, still gets the
// request, and the camera its settled allocation.
TEST_F(AnyHost, ADaemonThatStartsLateGetsTheRequestAndTheCameraItsBudget)
{
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(budget_within("8.5", "", device_ms(5000)));
	const gint64 start = g_get_monotonic_time();
	Simulator &daemon = start_daemon(kSettled);
	EXPECT_TRUE(budget_within("21.0", "25500", device_ms(2000)));
	report("full budget after the late start", (g_get_monotonic_time() - start) / 1000.0,
	       "ms");
	const test::SimStats stats = daemon.stats();
	EXPECT_EQ(stats.set_calls, 1u);
	EXPECT_EQ(stats.last_request, 255);
	EXPECT_EQ(stats.get_calls, 1u);
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

// A restarted daemon holds no request: the plugin asks each owner once, and
// follows the new one, settled from the start or settling later without a
// signal. While the name has no owner the budget in force stays.
struct Restart {
	const char *name;
	std::vector<std::string> steps;  // the new owner's
	const char *settle;              // run on it once it answered, or null
};

using test::PrintTo;

class AnyHostRestart : public AnyHost, public ::testing::WithParamInterface<Restart> {};

TEST_P(AnyHostRestart, TheNewOwnerIsAskedOnceAndFollowed)
{
	const Restart &c = GetParam();
	Simulator &first = start_daemon(kSettled);
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(budget_within("21.0", "25500", device_ms(5000)));
	first.stop();

	const gint64 start = g_get_monotonic_time();
	Simulator &second = start_daemon(c.steps);
	if (c.settle) {
		ASSERT_TRUE(wait_for_calls(second, 1, 1, device_ms(5000)));
		EXPECT_EQ(budgets_of("15.5"), 0u);
		ASSERT_TRUE(second.run(c.settle));
	}
	// Retries of an unsettled owner come after 1 s, then 2 s.
	EXPECT_TRUE(budget_within("15.5", "20000", device_ms(c.settle ? 4000 : 2000)));
	report(std::string(c.name) + ": new owner's budget after its start",
	       (g_get_monotonic_time() - start) / 1000.0, "ms");
	const test::SimStats stats = second.stats();
	EXPECT_EQ(stats.set_calls, 1u);
	EXPECT_EQ(stats.last_request, 255);
	EXPECT_EQ(budgets_of("8.5"), 1u) << "the budget fell back while the name had no owner";
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

INSTANTIATE_TEST_SUITE_P(
	Daemon, AnyHostRestart,
	::testing::Values(Restart{"Settled", {"allocation 20", "stable on"}, nullptr},
			  Restart{"Unsettled", {"allocation 20", "stable off"}, "stable on"}),
	test::case_name);

// A first answer that is an error: the same owner is asked again after a
// second; an owner that only fails is replaced by one that answers.
TEST_F(AnyHost, AnErrorFirstIsRetriedForTheSameOwner)
{
	Simulator &daemon = start_daemon({"fail-once set", "allocation 25.5", "stable on"});
	const gint64 start = g_get_monotonic_time();
	ASSERT_TRUE(start_host());
	EXPECT_TRUE(budget_within("21.0", "25500", device_ms(1000 + 2000)));
	report("full budget after an error first", (g_get_monotonic_time() - start) / 1000.0, "ms");
	const test::SimStats stats = daemon.stats();
	EXPECT_EQ(stats.set_calls, 2u);
	EXPECT_EQ(stats.get_calls, 1u);
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

TEST_F(AnyHost, AnOwnerThatOnlyFailsIsReplacedByOneThatAnswers)
{
	Simulator &failing = start_daemon({"fail get"});
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(wait_for_calls(failing, 1, 2, device_ms(5000)));
	failing.stop();
	const gint64 start = g_get_monotonic_time();
	Simulator &answering = start_daemon(kSettled);
	EXPECT_TRUE(budget_within("21.0", "25500", device_ms(2000)));
	report("full budget after a failing owner was replaced",
	       (g_get_monotonic_time() - start) / 1000.0, "ms");
	EXPECT_EQ(answering.stats().set_calls, 1u);
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

// Bodies the plugin cannot read, and allocations the attribute would not
// take, change nothing the camera sees; a good one after them still does.
TEST_F(AnyHost, UnreadableAndOutOfRangeBodiesChangeNothing)
{
	Simulator &daemon = start_daemon(kSettled);
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(budget_within("21.0", "25500", device_ms(5000)));
	const std::vector<std::string> lines = host_.lines();
	for (const char *body : {"emit-raw (uint32 200,)", "emit-raw ('200',)",
				 "emit-raw (200, 200)", "emit-raw ()", "emit 2147483647", "emit 256",
				 "emit -10", "emit -2147483648"})
		ASSERT_TRUE(daemon.run(body)) << body;
	ASSERT_TRUE(daemon.run("allocate 20"));
	EXPECT_TRUE(budget_within("15.5", "2550020000", device_ms(2000)));
	// Nothing between the two good allocations but the second's own
	// change and budget.
	std::vector<std::string> after = host_.lines();
	EXPECT_EQ(after.size(), lines.size() + 2) << host_.error_output();
	after.resize(std::min(after.size(), lines.size()));
	EXPECT_EQ(after, lines);
	// The one lost allocation the history holds is the good one's.
	const std::string history = test::read_file(sandbox_ + "/persistent/negotiation_log");
	EXPECT_EQ(history.rfind("SW\t20.0\t", 0), 0u) << history;
	EXPECT_EQ(test::count_lines(history), 1) << history;
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

// A daemon that takes the name and never answers: the host's main loop
// goes on, and a stop is honoured at once, with the call still in flight.
TEST_F(AnyHost, ASilentDaemonNeverStallsTheHost)
{
	Simulator &daemon = start_daemon({"delay set 100000", "delay get 100000"});
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(wait_for_calls(daemon, 1, 0, device_ms(5000)));
	let_run(1000);
	int took_ms = 0;
	ASSERT_NO_FATAL_FAILURE(stop_host(&took_ms));
	report("SIGTERM honoured after", took_ms, "ms");
	EXPECT_LE(took_ms, device_ms(1000));
	const int stall = longest_stall_ms();
	if (stall >= 0) {
		report("longest main-loop stall", stall, "ms");
		EXPECT_LE(stall, device_ms(500));
	}
	EXPECT_EQ(budgets_of("8.5"), 1u);
}

}  // namespace
