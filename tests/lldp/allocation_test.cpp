// PoeStable over the bus: who is heard, a new owner of the name, the end of
// the subscription at exit or a second start; the 30-second timer's arming
// and its run, on the main context without waiting. The rules for the
// signal's value are poe_stable_test's.
#include <cstdio>

#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/allocation.h"
#include "lldp/link.h"
#include "lldp_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

class Link : public test::LldpTest {};

using test::PrintTo;

// Listening after a first exchange that left the allocation (6.5 W)
// unaccepted: the request is 12.9 W, the idle power 5 W, the store and the
// allowed-power file are open.
class Allocation : public test::LldpTest {
protected:
	void SetUp() override
	{
		LldpTest::SetUp();
		if (IsSkipped())
			return;
		ASSERT_NO_FATAL_FAILURE(listen_unsettled());
		ASSERT_DOUBLE_EQ(g_state.answers.lldp_requested_power, 12.9);
		test::clear_log();
	}
};

// The rules' tests start without a bus from what they take this exchange
// to leave.
TEST_F(Allocation, TheFirstExchangeLeavesWhatTheRulesStartFrom)
{
	poe::core::PluginState expected = g_state;
	test::set_unsettled_exchange(expected);
	EXPECT_EQ(g_state.lldp.power_request_sent, expected.lldp.power_request_sent);
	EXPECT_DOUBLE_EQ(g_state.answers.lldp_requested_power, expected.answers.lldp_requested_power);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, expected.answers.received_power);
	EXPECT_EQ(g_state.answers.sw_poe_class, expected.answers.sw_poe_class);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, expected.lldp.lldp_negotiated);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, expected.budget.last_published_power);
	EXPECT_EQ(g_state.lldp.lldp_listener_ready, expected.lldp.lldp_listener_ready);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
}

// The daemon's signals reach the rules as GDBus hands them over; a body of
// another type or out of range is no allocation and changes nothing.
TEST_F(Allocation, TheDaemonsSignalsReachTheRules)
{
	signal(200);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
	EXPECT_EQ(g_state.answers.sw_poe_class, 4);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(allowed_text(), "20000");

	struct {
		const char *body;
		const char *warning;
	} const ignored[] = {
		{"(uint32 150,)", "Ignoring PoeStable of type (u), expected (i)"},
		{"('150',)", "Ignoring PoeStable of type (s), expected (i)"},
		{"(150, 7)", "Ignoring PoeStable of type (ii), expected (i)"},
		{"(256,)", "Ignoring PoeStable of 256 dW, outside 0 to 255 dW"},
		{"(-10,)", "Ignoring PoeStable of -10 dW, outside 0 to 255 dW"},
		{"(2147483647,)", "Ignoring PoeStable of 2147483647 dW, outside 0 to 255 dW"},
	};
	const poe::core::PluginState before = g_state;
	for (const auto &body : ignored) {
		SCOPED_TRACE(body.body);
		test::clear_log();
		test::SignalProbe probe(test::system_bus());
		ASSERT_TRUE(sim_.run(std::string("emit-raw ") + body.body));
		ASSERT_TRUE(probe.wait_for(1));
		EXPECT_EQ(test::captured_log(), (Log{{4, body.warning}}));
		expect_no_change(before);
		EXPECT_EQ(HostRecorder::changed_calls, 1);
		EXPECT_EQ(HostRecorder::extra_power.size(), 1u);
		EXPECT_EQ(allowed_text(), "20000");
		EXPECT_EQ(history(), "");
	}
}

// Another connection sends PoeStable with the daemon's path and interface,
// to everyone or to the plugin's connection alone: only the owner of the
// name is heard.
TEST_F(Allocation, ASignalFromAnotherSenderIsIgnored)
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GDBusConnection) intruder = g_dbus_connection_new_for_address_sync(
		test::private_bus_address().c_str(),
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
						  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, &error);
	ASSERT_NE(intruder, nullptr) << error->message;
	const char *plugin = g_dbus_connection_get_unique_name(test::system_bus());

	int seen = 0;
	for (const char *destination : {static_cast<const char *>(nullptr), plugin}) {
		test::SignalProbe probe(test::system_bus());
		ASSERT_TRUE(g_dbus_connection_emit_signal(intruder, destination,
							  test::kObjectPath, test::kInterface,
							  "PoeStable", g_variant_new("(i)", 250),
							  &error))
			<< error->message;
		ASSERT_TRUE(probe.wait_for(1)) << "the signal reached the process";
		++seen;
		EXPECT_EQ(HostRecorder::changed_calls, 0) << (destination ? "unicast" : "broadcast");
		EXPECT_DOUBLE_EQ(g_state.answers.received_power, 6.5);
	}
	EXPECT_EQ(seen, 2);

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 1) << "the daemon itself is heard";
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
	g_dbus_connection_close_sync(intruder, nullptr, nullptr);
}

// The handler itself hears only the current owner of the daemon's name, as
// the proxy knows it, whatever GLib lets through: a signal from anyone else
// changes nothing and says nothing.
struct SenderCase {
	const char *name;
	const char *sender;  // "owner" for the daemon's unique name
	bool heard;
};

class Sender : public Allocation, public ::testing::WithParamInterface<SenderCase> {
protected:
	// An accepted 20 W, published; then a lower value that, if heard, is a
	// lost allocation to record, a notice and a new budget to publish.
	void deliver(const char *sender)
	{
		signal(200);
		HostRecorder::reset();
		test::clear_log();
		g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new("(i)", 100));
		on_poe_stable(test::system_bus(), sender, test::kObjectPath, test::kInterface,
			      "PoeStable", body, nullptr);
	}

	void expect_unchanged()
	{
		EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
		EXPECT_EQ(g_state.answers.sw_poe_class, 4);
		EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
		EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 20.0);
		EXPECT_EQ(g_state.history.negotiation_counter, 0);
		EXPECT_EQ(history(), "");
		EXPECT_EQ(HostRecorder::changed_calls, 0);
		EXPECT_TRUE(HostRecorder::extra_power.empty());
		EXPECT_EQ(allowed_text(), "20000");
		EXPECT_TRUE(test::captured_log().empty());
	}
};

TEST_P(Sender, IsTheDaemonsCurrentOwner)
{
	const SenderCase &c = GetParam();
	const std::string owner = sim_.unique_name();
	ASSERT_FALSE(owner.empty());
	deliver(g_strcmp0(c.sender, "owner") == 0 ? owner.c_str() : c.sender);
	if (!c.heard) {
		expect_unchanged();
		return;
	}
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 10.0);
	EXPECT_EQ(g_state.history.negotiation_counter, 1);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{5.0});
	EXPECT_EQ(allowed_text(), "2000010000");
}

INSTANTIATE_TEST_SUITE_P(
	Senders, Sender,
	::testing::Values(SenderCase{"TheOwner", "owner", true},
			  SenderCase{"AnotherConnection", ":1.4242", false},
			  SenderCase{"TheWellKnownName", test::kBusName, false},
			  SenderCase{"Empty", "", false},
			  SenderCase{"None", nullptr, false}));

// Once the daemon is gone the proxy knows no owner: not even its former
// unique name is heard; without a link, no one is.
TEST_F(Sender, NoOwnerOrNoLinkHearsNoOne)
{
	const std::string former = sim_.unique_name();
	signal(200);
	sim_.stop();
	ASSERT_TRUE(test::wait_until([] {
		g_autofree char *owner = g_dbus_proxy_get_name_owner(g_state.lldp.lldp_proxy);
		return owner == nullptr;
	}));
	g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new("(i)", 100));
	HostRecorder::reset();
	test::clear_log();
	on_poe_stable(test::system_bus(), former.c_str(), test::kObjectPath, test::kInterface,
		      "PoeStable", body, nullptr);
	expect_unchanged();

	plugin_exit();
	on_poe_stable(test::system_bus(), former.c_str(), test::kObjectPath, test::kInterface,
		      "PoeStable", body, nullptr);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
}

// A new owner is asked afresh, and then heard.
TEST_F(Allocation, SignalsFollowANewOwnerOfTheName)
{
	sim_.stop();
	ASSERT_TRUE(start_daemon({"allocation 6.5"}));
	ASSERT_TRUE(test::wait_until([] { return HostRecorder::changed_calls == 1; }));
	EXPECT_EQ(sim_.stats().set_calls, 1u) << "the new owner is sent the request";
	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 2);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
}

// g_timeout_add_seconds puts the end on the process's own phase within a
// second: up to a quarter of a second early, up to three quarters late.
TEST_F(Link, AnUnsettledExchangeArmsTheTimerForThirtySeconds)
{
	ASSERT_TRUE(start_daemon({"allocation 6.5"}));
	const gint64 before = g_get_monotonic_time();
	ASSERT_TRUE(link_up());
	const gint64 after = g_get_monotonic_time();
	ASSERT_EQ(g_state.lldp.lldp_negotiated, 0);
	GSource *timer = g_main_context_find_source_by_id(nullptr, g_state.lldp.negotiation_timer);
	ASSERT_NE(timer, nullptr);
	const gint64 ready = g_source_get_ready_time(timer);
	EXPECT_GE(ready, before + 29'750'000) << ready - before;
	EXPECT_LE(ready, after + 30'750'000) << ready - after;
}

// The timer's run: one more exchange at once, in place of the pending
// retry, now recording a failure; an accepted allocation is published, to
// the host and to the attribute; a failed exchange is tried again.
enum class Before { Listening, NoStore, NoIdlePower, HostRefuses };

struct TimerCase {
	const char *name;
	Before before;
	std::vector<std::string> steps;  // of the simulator, before the run
	Log log;                         // everything the run logs
	const char *entry;               // start of the history entry, or "" for none
	std::vector<double> extra;
	const char *allowed;  // the attribute afterwards
	double published;     // last_published_power afterwards
	int negotiated;
	bool answered;  // the exchange was read, and the host told
	bool retried;
};

class TimerRun : public Allocation, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerRun, RecordsAFailureOrPublishes)
{
	const TimerCase &c = GetParam();
	switch (c.before) {
	case Before::Listening:
		break;
	case Before::NoStore:  // as for a device without a store
		std::fclose(g_state.history.negotiation_log_file);
		g_state.history.negotiation_log_file = nullptr;
		break;
	case Before::NoIdlePower:
		g_state.budget.idle_power_valid = 0;
		break;
	case Before::HostRefuses:
		HostRecorder::extra_power_result = 0;
		break;
	}
	for (const std::string &step : c.steps)
		ASSERT_TRUE(sim_.run(step));
	ASSERT_NO_FATAL_FAILURE(fire_timer());

	EXPECT_EQ(test::captured_log(), c.log);
	const bool recorded = *c.entry != '\0';
	EXPECT_EQ(g_state.history.negotiation_counter, recorded ? 1 : 0);
	if (recorded) {
		EXPECT_EQ(history().rfind(c.entry, 0), 0u) << history();
	}
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, c.negotiated);
	EXPECT_EQ(HostRecorder::changed_calls, c.answered ? 1 : 0);
	EXPECT_EQ(allowed_text(), c.allowed);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, c.published);
	EXPECT_EQ(sim_.stats().set_calls, 1u) << "the request is not sent again";
	EXPECT_EQ(sim_.stats().get_calls, 2u);

	EXPECT_EQ(poe::lldp::lldp_retry_source() != 0u, c.retried);

	// The link stays, whatever the exchange gave.
	EXPECT_NE(g_state.lldp.poe_stable_subscription, 0u);
	const int changed = HostRecorder::changed_calls;
	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, changed + 1);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
	plugin_exit();
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
}

const LogLine kRetryIn2s{7, "Asking the LLDP daemon again in 2000 ms"};

INSTANTIATE_TEST_SUITE_P(
	Replies, TimerRun,
	::testing::Values(
		TimerCase{"StillNotStable",
			  Before::Listening,
			  {"allocation 11"},
			  {{7, "Version: 2, Allocated: 110, Stable: FALSE"},
			   {7, "LLDP negotiation failed"},
			   {4, "Requested 12.9 W, Received 11.0 W, Negotiation type: SW"},
			   kRetryIn2s},
			  "SW\t11.0\t",
			  {},
			  "",
			  0.0,
			  0,
			  true,
			  true},
		TimerCase{"Version3",
			  Before::Listening,
			  {"version 3"},
			  {{7, "Version: 3, Allocated: 65, Stable: FALSE"},
			   {7, "LLDP negotiation failed"},
			   {4, "Requested 12.9 W, Received 6.5 W, Negotiation type: HW"},
			   kRetryIn2s},
			  "HW\t6.5\t",
			  {},
			  "",
			  0.0,
			  0,
			  true,
			  true},
		TimerCase{"Version0",
			  Before::Listening,
			  {"version 0"},
			  {{7, "Version: 0, Allocated: 65, Stable: FALSE"},
			   {7, "LLDP negotiation failed"},
			   {4, "Requested 12.9 W, Received 6.5 W, Negotiation type: HW"},
			   kRetryIn2s},
			  "HW\t6.5\t",
			  {},
			  "",
			  0.0,
			  0,
			  true,
			  true},
		TimerCase{"StableNow",
			  Before::Listening,
			  {"allocation 20", "stable on"},
			  {{7, "Version: 2, Allocated: 200, Stable: TRUE"}},
			  "",
			  {15.0},
			  "20000",
			  20.0,
			  1,
			  true,
			  false},
		TimerCase{"Version1",
			  Before::Listening,
			  {"version 1"},
			  {{7, "Version: 1, Allocated: 65, Stable: FALSE"}},
			  "",
			  {1.5},
			  "6500",
			  6.5,
			  1,
			  true,
			  false},
		TimerCase{"FailedAppendIsAWarning",
			  Before::NoStore,
			  {},
			  {{7, "Version: 2, Allocated: 65, Stable: FALSE"},
			   {7, "LLDP negotiation failed"},
			   {4, "Failed to append to negotiation counter"},
			   kRetryIn2s},
			  "",
			  {},
			  "",
			  0.0,
			  0,
			  true,
			  true},
		TimerCase{"WithoutIdlePowerHandsNothing",
			  Before::NoIdlePower,
			  {"stable on"},
			  {{7, "Version: 2, Allocated: 65, Stable: TRUE"}},
			  "",
			  {},
			  "",
			  6.5,
			  1,
			  true,
			  false},
		TimerCase{"RefusedExtraPowerIsLogged",
			  Before::HostRefuses,
			  {"allocation 20", "stable on"},
			  {{7, "Version: 2, Allocated: 200, Stable: TRUE"},
			   {3, "Failed to set extra power 20.0W, idle 5.0W"}},
			  "",
			  {15.0},
			  "20000",
			  20.0,
			  1,
			  true,
			  false},
		// No answer to read: the conclusion waits for the exchange that
		// completes it (TimerConclusion below).
		TimerCase{"AFailingCallIsRetried",
			  Before::Listening,
			  {"fail get boom"},
			  {{3, "Error when making dbus call GetPoeInfo(): "
			       "GDBus.Error:com.vexo.linkneg.Error.Failed: boom"},
			   {3, "Error getting LLDP info"},
			   kRetryIn2s},
			  "",
			  {},
			  "",
			  0.0,
			  0,
			  false,
			  true},
		TimerCase{"AnUnreadableReplyIsRetried",
			  Before::Listening,
			  {"reply-raw (true,)"},
			  {{3, "Unexpected reply type (b) from GetPoeInfo(), expected (buiibi)"},
			   {3, "Error getting LLDP info"},
			   kRetryIn2s},
			  "",
			  {},
			  "",
			  0.0,
			  0,
			  false,
			  true}),
	test::case_name);

// The timer's exchange fails; the retry that then gets an answer concludes
// the negotiation: a failed one recorded once, or the settled allocation
// published. Later retries record nothing.
struct ConclusionCase {
	const char *name;
	std::vector<std::string> after;  // the daemon's steps once the timer's exchange failed
	const char *entry;               // start of the one history entry, or ""
	std::vector<double> extra;
	const char *allowed;
};

class TimerConclusion : public Allocation, public ::testing::WithParamInterface<ConclusionCase> {};

TEST_P(TimerConclusion, IsRecordedOnceByTheExchangeThatCompletesIt)
{
	const ConclusionCase &c = GetParam();
	ASSERT_TRUE(sim_.run("fail get boom"));
	ASSERT_NO_FATAL_FAILURE(fire_timer());
	ASSERT_EQ(g_state.history.negotiation_counter, 0);
	ASSERT_NO_FATAL_FAILURE(fire_retry());  // still failing
	ASSERT_EQ(g_state.history.negotiation_counter, 0);

	ASSERT_TRUE(sim_.run("ok get"));
	for (const std::string &step : c.after)
		ASSERT_TRUE(sim_.run(step));
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	const bool recorded = *c.entry != '\0';
	EXPECT_EQ(g_state.history.negotiation_counter, recorded ? 1 : 0);
	if (recorded) {
		EXPECT_EQ(history().rfind(c.entry, 0), 0u) << history();
		ASSERT_NO_FATAL_FAILURE(fire_retry());
		ASSERT_NO_FATAL_FAILURE(fire_retry());
		EXPECT_EQ(g_state.history.negotiation_counter, 1) << "a retry records nothing";
	} else {
		EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u);
	}
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(allowed_text(), c.allowed);
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u) << "armed once per owner";
}

INSTANTIATE_TEST_SUITE_P(
	Answers, TimerConclusion,
	::testing::Values(ConclusionCase{"StillOpen", {"allocation 11"}, "SW\t11.0\t", {}, ""},
			  ConclusionCase{"NoAllocation", {"version 0"}, "HW\t6.5\t", {}, ""},
			  ConclusionCase{"Settled",
					 {"allocation 20", "stable on"},
					 "",
					 {15.0},
					 "20000"}),
	test::case_name);

TEST_F(Allocation, TimerAfterAcceptanceCallsNothing)
{
	signal(129);
	test::clear_log();
	ASSERT_NO_FATAL_FAILURE(fire_timer());
	EXPECT_EQ(sim_.stats().get_calls, 1u);
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(HostRecorder::changed_calls, 1);
}

TEST_F(Allocation, TimerAfterExitOnlyLogs)
{
	plugin_exit();
	test::clear_log();
	EXPECT_EQ(lldp_negotiation_end(nullptr), G_SOURCE_REMOVE);
	EXPECT_EQ(test::captured_log(), (Log{{3, "lldp_negotiation_end(): No proxy (nil)"}}));
}

TEST_F(Allocation, ExitRemovesThePendingTimerAndRetry)
{
	const guint timer = g_state.lldp.negotiation_timer;
	const guint retry = poe::lldp::lldp_retry_source();
	ASSERT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	ASSERT_NE(g_main_context_find_source_by_id(nullptr, retry), nullptr);
	plugin_exit();
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u);
	EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u);
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, retry), nullptr);
	EXPECT_EQ(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 0) << "unsubscribed";
}

// A class 3 device with LLDP on, started again without plugin_exit.
int init_again(const std::string &config_path)
{
	ugpio_double::number(20).level = 1;
	return plugin_init(test::current_user_name().c_str(), config_path.c_str(),
			   HostRecorder::set_extra_power, HostRecorder::power_changed);
}

// The earlier link goes as at plugin_exit: its timer and signal would
// otherwise run against the new start's state.
TEST_F(Allocation, ASecondInitDropsTheLink)
{
	const guint timer = g_state.lldp.negotiation_timer;
	ASSERT_EQ(init_again(config("pse_pin_1=20\nidle_power=5\nUseLLDP=true\n")), 1);
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u);
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	EXPECT_EQ(g_state.answers.hw_poe_class, 3);
	EXPECT_EQ(g_state.answers.sw_poe_class, -1);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 13.0);
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{8.0}));

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 0) << "unsubscribed";
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 13.0);

	// The new start's link is a link of its own: it subscribes, and sends
	// the owner the request of the new configuration.
	ASSERT_TRUE(link_up());
	EXPECT_NE(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(sim_.stats().set_calls, 2u);
	signal(200);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
}

TEST_F(Link, ASecondInitCancelsAProxyCreationInFlight)
{
	ASSERT_TRUE(start_daemon());
	plugin_init_dbus();
	ASSERT_EQ(poe::lldp::lldp_proxy_creations_in_flight(), 1);
	open_store();  // the store's log, as the first start left it
	ASSERT_EQ(init_again(config("pse_pin_1=20\nUseLLDP=true\n")), 1);
	EXPECT_EQ(poe::lldp::lldp_proxy_creations_in_flight(), 0) << "its completion has run";
	EXPECT_EQ(g_state.lldp.proxy_cancellable, nullptr);
	test::drain_main_context();
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_EQ(sim_.stats().get_calls, 0u);
	EXPECT_TRUE(test::captured_log().empty());
}

TEST_F(Link, ExitCancelsAProxyCreationInFlight)
{
	ASSERT_TRUE(start_daemon());
	plugin_init_dbus();
	ASSERT_EQ(poe::lldp::lldp_proxy_creations_in_flight(), 1);
	plugin_exit();
	EXPECT_EQ(poe::lldp::lldp_proxy_creations_in_flight(), 0) << "its completion has run";
	EXPECT_EQ(g_state.lldp.proxy_cancellable, nullptr);
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
	test::drain_main_context();
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_EQ(sim_.stats().get_calls, 0u);
	EXPECT_TRUE(test::captured_log().empty()) << "a cancellation at exit is no error";
}

}  // namespace
