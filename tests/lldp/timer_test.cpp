// The link's real clocks, end to end: the retries and the 30-second timer
// fire on the main loop, and a silent daemon's call runs into its 5-second
// time-out (cases of up to half a minute).
#include <cstdio>

#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/link.h"
#include "lldp_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;

// Leaves 15 seconds of slack beyond the timer's 30, for a slow machine.
constexpr int kTimerWaitMs = 45000;

class RealTimer : public test::LldpTest {
protected:
	void SetUp() override
	{
		LldpTest::SetUp();
		// GTEST_SKIP in the base SetUp returns only from that function, so this one has to stop by
		// itself.
		if (IsSkipped())
			return;
		ASSERT_NO_FATAL_FAILURE(listen_unsettled());
	}

	static bool timer_fired() { return g_state.lldp.negotiation_timer == 0; }
};

// The daemon settles right after its first answer: the first retry, a
// second later, brings the budget; the timer then finds nothing to do.
TEST_F(RealTimer, TheFirstRetryBringsASettledAllocation)
{
	ASSERT_TRUE(sim_.run("allocation 20"));
	ASSERT_TRUE(sim_.run("stable on"));
	const gint64 start = g_get_monotonic_time();
	ASSERT_TRUE(test::wait_until([] { return !HostRecorder::extra_power.empty(); },
				     test::device_ms(5000)));
	std::printf("settled after the first answer: full budget %lld ms later\n",
		    static_cast<long long>((g_get_monotonic_time() - start) / 1000));
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u);
	EXPECT_EQ(sim_.stats().get_calls, 2u);

	ASSERT_TRUE(test::wait_until(timer_fired, kTimerWaitMs));
	ASSERT_TRUE(exchange_over());
	EXPECT_EQ(sim_.stats().get_calls, 2u) << "accepted: the timer asks nothing";
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
}

// A daemon that never settles: retried at 1, 2, 4, 8 s, concluded by the
// timer once, and retried on without a further record.
TEST_F(RealTimer, TheConclusionIsRecordedOnce)
{
	ASSERT_TRUE(test::wait_until([] { return g_state.history.negotiation_counter == 1; },
				     kTimerWaitMs));
	EXPECT_TRUE(timer_fired());
	EXPECT_EQ(history().rfind("SW\t6.5\t", 0), 0u) << history();
	const guint32 asked = sim_.stats().get_calls;
	EXPECT_GE(asked, 5u) << "the first answer, four retries and the timer's";
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	EXPECT_EQ(sim_.stats().get_calls, asked + 1);
	EXPECT_EQ(g_state.history.negotiation_counter, 1) << "a retry records nothing";
	EXPECT_NE(poe::lldp::lldp_retry_source(), 0u);
}

// The timer's exchange fails: it becomes a retry, the link stays, and the
// daemon's later settled answer brings the budget.
TEST_F(RealTimer, AFailedTimerExchangeIsRetriedUntilTheDaemonSettles)
{
	ASSERT_TRUE(sim_.run("fail get gone"));
	ASSERT_TRUE(test::wait_until(timer_fired, kTimerWaitMs));
	ASSERT_TRUE(exchange_over());
	EXPECT_NE(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_NE(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_NE(poe::lldp::lldp_retry_source(), 0u);
	EXPECT_EQ(g_state.history.negotiation_counter, 0) << "nothing read: nothing concluded yet";
	EXPECT_EQ(HostRecorder::changed_calls, 0);

	ASSERT_TRUE(sim_.run("ok get"));
	ASSERT_TRUE(sim_.run("allocation 25.5"));
	ASSERT_TRUE(sim_.run("stable on"));
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{20.5});
	EXPECT_EQ(allowed_text(), "25500");
	EXPECT_EQ(g_state.history.negotiation_counter, 0) << "concluded settled";
	EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u);
}

// A daemon that takes the question and never answers: after the 5-second
// time-out the exchange is a failure like any other, retried, and the main
// loop ran all along.
TEST_F(RealTimer, ASilentDaemonTimesOutIntoARetry)
{
	ASSERT_TRUE(sim_.run("delay get 100000"));
	test::clear_log();
	test::Heartbeat heartbeat;
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	ASSERT_EQ(poe::lldp::lldp_calls_in_flight(), 0);
	const auto log = test::captured_log();
	ASSERT_GE(log.size(), 3u);
	EXPECT_EQ(log[0], (test::LogLine{3, "Error when making dbus call GetPoeInfo(): "
					    "Timeout was reached"}));
	EXPECT_EQ(log[1], (test::LogLine{3, "Error getting LLDP info"}));
	EXPECT_EQ(log[2], (test::LogLine{7, "Asking the LLDP daemon again in 2000 ms"}));
	EXPECT_LT(heartbeat.longest_ms(), test::device_ms(1000));
	std::printf("silent daemon over its time-out: longest main-loop gap %lld ms\n",
		    static_cast<long long>(heartbeat.longest_ms()));
	EXPECT_EQ(HostRecorder::changed_calls, 0);
}

}  // namespace
