// The same hosts over the plugin's long times: its 30-second negotiation
// timer, a daemon not ready for two minutes, and a daemon that comes and
// goes for a minute. Labelled slow.
#include <algorithm>
#include <cmath>

#include "any_host.h"

namespace {

using test::AnyHost;
using test::device_ms;
using test::Simulator;

// The timer's exchange fails; the daemon settles a little later, without a
// signal: the retry that follows the failure finds it.
TEST_F(AnyHost, TheTimersFailedExchangeIsRetriedUntilTheDaemonSettles)
{
	Simulator &daemon = start_daemon({"allocation 12.9", "stable off"});
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(wait_for_calls(daemon, 1, 1, device_ms(5000)));
	ASSERT_TRUE(daemon.run("at 28s fail get"));
	ASSERT_TRUE(daemon.run("at 34s ok get"));
	ASSERT_TRUE(daemon.run("at 34s allocation 25.5"));
	ASSERT_TRUE(daemon.run("at 34s stable on"));
	ASSERT_TRUE(host_.wait_for_text("]: Error getting LLDP info", device_ms(40000)))
		<< host_.error_output();
	const gint64 failed = g_get_monotonic_time();
	// The retries go on doubling from where they stood: at most the
	// longest delay after the daemon settles.
	EXPECT_TRUE(budget_within("21.0", "25500", device_ms(6000 + 60000)));
	report("full budget after the timer's failed exchange",
	       (g_get_monotonic_time() - failed) / 1000.0, "ms");
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

// Not ready for two minutes, then settled without a signal: the retries,
// at most a minute apart, find it; none of them records anything.
TEST_F(AnyHost, NotReadyForTwoMinutesThenSettled)
{
	Simulator &daemon = start_daemon({"allocation 25.5", "stable off"});
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(daemon.run("at 120s stable on"));
	ASSERT_TRUE(wait_for_calls(daemon, 1, 1, device_ms(5000)));
	const gint64 start = g_get_monotonic_time();
	EXPECT_TRUE(budget_within("21.0", "25500", device_ms(120000 + 62000)));
	const double after_settled = (g_get_monotonic_time() - start) / 1000.0 - 120000;
	report("full budget after the daemon settled", after_settled, "ms");
	const test::SimStats stats = daemon.stats();
	report("GetPoeInfo calls in two minutes", stats.get_calls, "");
	// 1, 2, 4, ... 60 s apart: 8 calls by 127 s, 9 by 187 s.
	EXPECT_LE(stats.get_calls, 10u);
	EXPECT_EQ(stats.set_calls, 1u);
	// The timer's conclusion, once.
	const std::string history = test::read_file(sandbox_ + "/persistent/negotiation_log");
	EXPECT_LE(test::count_lines(history), 1) << history;
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

// Silent through two of the plugin's time-outs and their retries: the
// host's main loop never stalls, and a stop is honoured at once.
TEST_F(AnyHost, ASilentDaemonThroughTimeOutsAndRetriesNeverStallsTheHost)
{
	Simulator &daemon = start_daemon({"delay set 100000", "delay get 100000"});
	ASSERT_TRUE(start_host());
	// Sent at once, after the first 5 s time-out and a second, then after
	// the second time-out and two seconds more.
	ASSERT_TRUE(wait_for_calls(daemon, 3, 0, device_ms(20000)));
	int took_ms = 0;
	ASSERT_NO_FATAL_FAILURE(stop_host(&took_ms));
	report("SIGTERM honoured after (silent 13 s)", took_ms, "ms");
	EXPECT_LE(took_ms, device_ms(1000));
	const int stall = longest_stall_ms();
	if (stall >= 0) {
		report("longest main-loop stall (silent 13 s)", stall, "ms");
		EXPECT_LE(stall, device_ms(500));
	}
	EXPECT_EQ(budgets_of("8.5"), 1u);
}

// Owners that live 0.5 to 5 s each for a minute, settled, unsettled or
// failing in turn: each is asked no more often than the backoff allows, and
// the last one's budget reaches the camera within 2 s.
TEST_F(AnyHost, AFlappingDaemonIsAskedWithinTheBackoffAndTheLastOneFollowed)
{
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(budget_within("8.5", "", device_ms(5000)));
	const std::vector<std::string> kinds[] = {
		{"allocation 20", "stable on"},
		{"allocation 12.9", "stable off"},
		{"fail get"},
		{"fail-once set", "allocation 20", "stable on"},
	};
	unsigned seed = 2027;
	const gint64 start = g_get_monotonic_time();
	guint64 calls = 0;
	int owners = 0;
	while (g_get_monotonic_time() - start < G_USEC_PER_SEC * 60) {
		seed = seed * 1103515245u + 12345u;
		const int life_ms = 500 + static_cast<int>((seed >> 8) % 4501);
		Simulator &daemon = start_daemon(kinds[owners % 4]);
		const gint64 born = g_get_monotonic_time();
		let_run(life_ms);
		const test::SimStats stats = daemon.stats();
		const double lived_s = (g_get_monotonic_time() - born) / 1e6;
		// Asked at 0, then retried after 1, 2, 4 s: within its life, and
		// one more for a call that was on its way at its start.
		const unsigned bound = 2 + static_cast<unsigned>(std::floor(std::log2(lived_s + 1)));
		EXPECT_LE(stats.get_calls, bound) << "owner " << owners << " lived " << lived_s << " s";
		EXPECT_LE(stats.set_calls, 2u) << "owner " << owners;
		calls += stats.get_calls + stats.set_calls;
		daemon.stop();
		daemons_.pop_back();
		++owners;
	}
	const double minutes = (g_get_monotonic_time() - start) / 60e6;
	report("owners in the flap", owners, "");
	report("calls per minute during the flap", calls / minutes, "");

	const gint64 last = g_get_monotonic_time();
	start_daemon({"allocation 25.5", "stable on"});
	EXPECT_TRUE(budget_within("21.0", "25500", device_ms(2000)));
	report("last owner's full budget after its start", (g_get_monotonic_time() - last) / 1000.0,
	       "ms");
	ASSERT_NO_FATAL_FAILURE(stop_host());
}

}  // namespace
