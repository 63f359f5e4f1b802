// The 30-second timer itself, end to end: the real timeout source fires on
// the main loop (each case takes about 30 s).
#include <gtest/gtest.h>

#include "core/state.h"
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
};

TEST_F(RealTimer, AStableAllocationByThenIsPublished)
{
	ASSERT_TRUE(sim_.run("allocation 20"));
	ASSERT_TRUE(sim_.run("stable on"));
	ASSERT_TRUE(test::wait_until([] { return !HostRecorder::extra_power.empty(); },
				     kTimerWaitMs));
	// The host gets the allocation less the idle power: 20.0 W - 5.0 W = 15.0 W.
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(g_state.negotiation_timer, 0u) << "cleared when it fired";
	EXPECT_EQ(g_state.lldp_negotiated, 1);
	EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
	EXPECT_EQ(g_state.sw_poe_class, 4);
	EXPECT_EQ(g_state.negotiation_counter, 0);
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 20.0);
	// One call is the first exchange's, the other the timer's.
	EXPECT_EQ(sim_.stats().get_calls, 2u);
}

TEST_F(RealTimer, AFailingExchangeDropsTheLink)
{
	ASSERT_TRUE(sim_.run("fail get gone"));
	ASSERT_TRUE(test::wait_until([] { return g_state.lldp_proxy == nullptr; }, kTimerWaitMs));
	EXPECT_EQ(test::captured_log().back(), (test::LogLine{3, "Error getting LLDP info"}));
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.negotiation_timer, 0u);
	EXPECT_EQ(HostRecorder::changed_calls, 0);

	// Sends 20.0 W after the drop; a handler still subscribed would count a change and overwrite
	// the received power.
	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 0) << "no longer listening";
	// Still the unsettled first exchange's 6.5 W, as the failed one stored nothing.
	EXPECT_DOUBLE_EQ(g_state.received_power, 6.5);
	EXPECT_EQ(allowed_text(), "");
}

}  // namespace
