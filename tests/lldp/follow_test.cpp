// The link follows the daemon's name by itself: a daemon that starts late,
// a restarted one, an owner gone in the middle of a call, a failed first
// answer then a new owner; and no call blocks the main loop. Judged by the
// budget the host is handed and by the allowed-power file.
#include <cstdio>

#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/link.h"
#include "lldp_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::Heartbeat;
using test::HostRecorder;
using test::PrintTo;

// A link that came up while the name had no owner.
class Follow : public test::LldpTest {
protected:
	// Waits until the host holds `extra` as its budget and the attribute
	// `allowed`; the time it took from `start` (monotonic µs; now by
	// default), in ms, or -1.
	gint64 budget_within(const std::vector<double> &extra, const std::string &allowed,
			     gint64 start = g_get_monotonic_time())
	{
		if (!test::wait_until([&] {
			    return HostRecorder::extra_power == extra && allowed_text() == allowed;
		    }))
			return -1;
		return (g_get_monotonic_time() - start) / 1000;
	}

	static bool asked_again() { return poe::lldp::lldp_retry_source() != 0; }
};

TEST_F(Follow, ADaemonThatStartsLateIsAskedAndFollowed)
{
	prepare_budget();
	ASSERT_TRUE(link_up());
	EXPECT_NE(g_state.lldp.poe_stable_subscription, 0u) << "subscribed from the start";
	EXPECT_EQ(g_state.lldp.power_request_sent, 0);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_FALSE(asked_again()) << "nothing to ask without an owner";

	const gint64 start = g_get_monotonic_time();
	ASSERT_TRUE(start_daemon({"allocation 25.5", "stable on"}));
	const gint64 ms = budget_within({20.5}, "25500", start);
	ASSERT_GE(ms, 0) << "the late daemon's budget never came";
	std::printf("late start: full budget %lld ms after the daemon was started\n",
		    static_cast<long long>(ms));
	RecordProperty("late_start_ms", static_cast<int>(ms));
	const test::SimStats stats = sim_.stats();
	EXPECT_EQ(stats.set_calls, 1u);
	EXPECT_EQ(stats.last_request, 129);
	EXPECT_EQ(stats.get_calls, 1u);
	EXPECT_EQ(g_state.lldp.power_request_sent, 1);
	EXPECT_FALSE(asked_again());
}

// The daemon restarts: nothing is published while the name has no owner,
// the budget in force stays, and the new owner is sent the request and
// asked; its answer, settled or not, is followed as any first answer.
struct RestartCase {
	const char *name;
	std::vector<std::string> steps;  // of the new daemon
	std::vector<double> extra;       // the host's budgets in all
	const char *allowed;
	bool open;  // the new owner's answer was not settled
};

class Restart : public Follow, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, TheNewOwnerIsAskedAfresh)
{
	const RestartCase &c = GetParam();
	prepare_budget();
	ASSERT_TRUE(start_daemon({"allocation 20", "stable on"}));
	ASSERT_TRUE(link_up());
	ASSERT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});

	sim_.stop();
	ASSERT_TRUE(test::wait_until([] { return !poe::lldp::lldp_link_state().owner; }));
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0}) << "nothing published";
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0) << "the budget in force stays";
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);

	test::Simulator restarted;
	const gint64 start = g_get_monotonic_time();
	ASSERT_TRUE(restarted.start([&] {
		std::vector<std::string> args;
		for (const std::string &step : c.steps) {
			args.push_back("--step");
			args.push_back(step);
		}
		return args;
	}()));
	ASSERT_TRUE(test::wait_until([] { return HostRecorder::changed_calls == 2; }));
	ASSERT_TRUE(exchange_over());
	EXPECT_EQ(restarted.stats().set_calls, 1u) << "the new owner is sent the request";
	EXPECT_EQ(restarted.stats().get_calls, 1u);
	EXPECT_EQ(asked_again(), c.open);
	EXPECT_EQ(g_state.lldp.negotiation_timer != 0, c.open) << "the new owner's own timer";
	if (c.open) {
		// The new owner settles later and says so.
		test::SignalProbe probe(test::system_bus());
		ASSERT_TRUE(restarted.run("allocate 25.5"));
		ASSERT_TRUE(probe.wait_for(1));
		EXPECT_FALSE(asked_again()) << "settled by the signal";
	}
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(allowed_text(), c.allowed);
	const gint64 ms = (g_get_monotonic_time() - start) / 1000;
	std::printf("restart (%s): full budget %lld ms after the new daemon was started\n",
		    c.name, static_cast<long long>(ms));
	RecordProperty("restart_ms", static_cast<int>(ms));
}

INSTANTIATE_TEST_SUITE_P(
	Answers, Restart,
	::testing::Values(RestartCase{"Settled",
				      {"allocation 25.5", "stable on"},
				      {15.0, 20.5},
				      "2000025500",
				      false},
			  RestartCase{"Unsettled", {"allocation 6.5"}, {15.0, 20.5}, "2000025500",
				      true}),
	test::case_name);

// A first answer that is an error, then a new owner: the retry for the old
// one goes with it, and the new one is asked at once.
TEST_F(Follow, AFailedFirstAnswerThenANewOwnerIsAskedAtOnce)
{
	prepare_budget();
	ASSERT_TRUE(start_daemon({"fail get boom"}));
	ASSERT_TRUE(link_up());
	ASSERT_TRUE(asked_again());
	const guint retry = poe::lldp::lldp_retry_source();

	sim_.stop();
	ASSERT_TRUE(test::wait_until([] { return !poe::lldp::lldp_link_state().owner; }));
	EXPECT_FALSE(asked_again()) << "the gone owner's retry is removed";
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, retry), nullptr);

	test::Simulator restarted;
	ASSERT_TRUE(restarted.start({"--step", "allocation 25.5", "--step", "stable on"}));
	EXPECT_GE(budget_within({20.5}, "25500"), 0);
	EXPECT_EQ(restarted.stats().set_calls, 1u);
	EXPECT_EQ(restarted.stats().get_calls, 1u);
}

// A daemon that keeps failing and restarting: each owner is sent the
// request once and asked, its retry goes with it, and the first healthy
// owner's budget arrives.
TEST_F(Follow, FailingOwnersInARowThenAHealthyOne)
{
	prepare_budget();
	ASSERT_TRUE(link_up());
	for (int owner = 1; owner <= 10; ++owner) {
		SCOPED_TRACE("owner " + std::to_string(owner));
		test::Simulator failing;
		ASSERT_TRUE(failing.start({"--step", owner % 2 ? "fail get" : "fail set"}));
		ASSERT_TRUE(test::wait_until(asked_again));
		const test::SimStats stats = failing.stats();
		EXPECT_EQ(stats.set_calls, 1u);
		EXPECT_EQ(stats.get_calls, owner % 2 ? 1u : 0u);
		failing.stop();
		ASSERT_TRUE(test::wait_until([] { return !poe::lldp::lldp_link_state().owner; }));
		EXPECT_FALSE(asked_again());
	}
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_TRUE(HostRecorder::extra_power.empty());

	ASSERT_TRUE(start_daemon({"allocation 25.5", "stable on"}));
	EXPECT_GE(budget_within({20.5}, "25500"), 0);
	EXPECT_EQ(sim_.stats().set_calls, 1u);
	EXPECT_EQ(sim_.stats().get_calls, 1u);
}

// The owner leaves while the plugin waits for its answer: the call is
// cancelled, nothing changes, and nothing is asked of no one.
TEST_F(Follow, AnOwnerGoneMidCallChangesNothing)
{
	prepare_budget();
	sim_.capture_stdout();
	ASSERT_TRUE(start_daemon({"allocation 25.5", "stable on", "delay get 3000"}));
	plugin_init_dbus();
	ASSERT_TRUE(sim_.wait_for_output("call GetPoeInfo"));
	ASSERT_EQ(poe::lldp::lldp_calls_in_flight(), 1);
	const poe::core::PluginState before = g_state;
	sim_.stop();
	ASSERT_TRUE(test::wait_until([] { return !poe::lldp::lldp_link_state().owner; }));
	ASSERT_TRUE(exchange_over());
	expect_no_change(before);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_FALSE(asked_again());
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u);

	ASSERT_TRUE(start_daemon({"allocation 20", "stable on"}));
	EXPECT_GE(budget_within({15.0}, "20000"), 0);
}

// A daemon that takes the call and never answers: the main loop runs on,
// and plugin_exit returns at once, the call cancelled. A correctness bound,
// generous on a loaded machine, not a speed target.
TEST_F(Follow, ASilentDaemonBlocksNothing)
{
	sim_.capture_stdout();
	ASSERT_TRUE(start_daemon({"delay get 100000"}));
	Heartbeat heartbeat;
	plugin_init_dbus();
	ASSERT_TRUE(sim_.wait_for_output("call GetPoeInfo"));
	const int beats = heartbeat.beats();
	ASSERT_TRUE(test::wait_until([&] { return heartbeat.beats() >= beats + 20; }));
	ASSERT_EQ(poe::lldp::lldp_calls_in_flight(), 1) << "still waiting for the daemon";

	const gint64 before = g_get_monotonic_time();
	plugin_exit();
	const gint64 exit_ms = (g_get_monotonic_time() - before) / 1000;
	EXPECT_EQ(poe::lldp::lldp_calls_in_flight(), 0);
	EXPECT_LT(exit_ms, test::device_ms(1000));
	EXPECT_LT(heartbeat.longest_ms(), test::device_ms(1000));
	std::printf("silent daemon: longest main-loop gap %lld ms, plugin_exit %lld ms\n",
		    static_cast<long long>(heartbeat.longest_ms()), static_cast<long long>(exit_ms));
	EXPECT_EQ(HostRecorder::changed_calls, 0);
}

}  // namespace
