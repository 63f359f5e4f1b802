// PoeStable handling and publication, the 30-second timer's run (called
// through its callback), and who may send the signal.
#include <cstdio>

#include <gtest/gtest.h>

#include "detection/allowed_power.h"
#include "frame/state.h"
#include "lldp/allocation.h"
#include "lldp/link.h"
#include "lldp_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::g_state;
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
		ASSERT_NO_FATAL_FAILURE(listen_unsettled());
		ASSERT_DOUBLE_EQ(g_state.lldp_requested_power, 12.9);
		test::clear_log();
	}
};

TEST_F(Allocation, ClassFollowsTheAllocation)
{
	struct {
		int deciwatts;
		double watts;
		int sw_class;
	} const cases[] = {{130, 13.0, 4}, {129, 12.9, 3}, {255, 25.5, 4}, {0, 0.0, 3}};
	int signals = 0;
	for (const auto &c : cases) {
		signal(c.deciwatts);
		EXPECT_DOUBLE_EQ(g_state.received_power, c.watts) << c.deciwatts;
		EXPECT_EQ(g_state.sw_poe_class, c.sw_class) << c.deciwatts;
		EXPECT_EQ(HostRecorder::changed_calls, ++signals);
	}
}

TEST_F(Allocation, LosingAnAcceptedAllocationIsRecordedOnce)
{
	signal(129);  // equal to the request: accepted
	EXPECT_EQ(g_state.lldp_negotiated, 1);
	EXPECT_EQ(g_state.negotiation_counter, 0);

	signal(128);
	EXPECT_EQ(g_state.lldp_negotiated, 0);
	EXPECT_EQ(g_state.negotiation_counter, 1);
	EXPECT_EQ(history().rfind("SW\t12.8\t", 0), 0u) << history();

	signal(127);
	EXPECT_EQ(g_state.lldp_negotiated, 0);
	EXPECT_EQ(g_state.negotiation_counter, 1) << "lost once, recorded once";
	EXPECT_EQ(HostRecorder::changed_calls, 3);

	signal(200);
	EXPECT_EQ(g_state.lldp_negotiated, 1);
	EXPECT_EQ(g_state.negotiation_counter, 1);
}

TEST_F(Allocation, BelowTheRequestWithoutAcceptanceRecordsNothing)
{
	signal(128);
	EXPECT_EQ(g_state.lldp_negotiated, 0);
	EXPECT_EQ(g_state.negotiation_counter, 0);
}

TEST_F(Allocation, FailedAppendOnLossIsAWarning)
{
	std::fclose(g_state.negotiation_log_file);  // as for a device without a store
	g_state.negotiation_log_file = nullptr;
	signal(129);
	test::clear_log();
	signal(100);
	EXPECT_EQ(test::captured_log(),
		  (Log{{4, "Failed to append to negotiation counter"},
		       {7, "Power signal received with 10.0 W allocated, idle power 5.0 W"}}));
	EXPECT_EQ(g_state.lldp_negotiated, 0);
}

TEST_F(Allocation, AChangedAllocationIsPublishedOnce)
{
	signal(200);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"}}));
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 20.0);

	test::clear_log();
	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 2) << "the host is still told";
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(HostRecorder::extra_power.size(), 1u);
	EXPECT_EQ(allowed_text(), "20000");
}

TEST_F(Allocation, AFirstSignalOfZeroPublishesNothing)
{
	signal(0);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_DOUBLE_EQ(g_state.received_power, 0.0);
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(allowed_text(), "");
}

TEST_F(Allocation, WithoutIdlePowerOnlyTheLogAndTheLastValueChange)
{
	g_state.idle_power_valid = 0;
	g_state.idle_power = 0.0;
	signal(200);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 0.0 W"}}));
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(allowed_text(), "");
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 20.0);
}

TEST_F(Allocation, AnAllocationAtOrBelowIdleGivesNoExtraPower)
{
	signal(50);
	signal(40);
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{0.0, 0.0}));
	EXPECT_EQ(allowed_text(), "50004000") << "written at the stream's position";
}

TEST_F(Allocation, ARefusedExtraPowerStillWritesTheFile)
{
	HostRecorder::extra_power_result = 0;
	signal(200);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"},
		       {3, "Failed to set extra power 20.0W, idle 5.0W"}}));
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 20.0);
}

TEST_F(Allocation, WithoutTheAllowedPowerFileOnlyTheHostIsTold)
{
	std::fclose(g_state.power_allowed_file);
	g_state.power_allowed_file = nullptr;
	signal(200);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 20.0);
}

struct AllowedCase {
	const char *name;
	int deciwatts;
	const char *text;     // the file afterwards
	const char *refusal;  // level-3 message, or null
	double extra;
};

class AllowedPower : public Allocation, public ::testing::WithParamInterface<AllowedCase> {};

TEST_P(AllowedPower, IsWrittenOnlyInRange)
{
	const AllowedCase &c = GetParam();
	signal(c.deciwatts);
	g_autofree char *line = g_strdup_printf(
		"Power signal received with %.1f W allocated, idle power 5.0 W", c.deciwatts / 10.0);
	Log expected{{7, line}};
	if (c.refusal)
		expected.push_back({3, c.refusal});
	EXPECT_EQ(test::captured_log(), expected);
	EXPECT_EQ(allowed_text(), c.text);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{c.extra});
	EXPECT_DOUBLE_EQ(g_state.last_published_power, c.deciwatts / 10.0)
		<< "kept even when refused, so it is not tried again";
}

INSTANTIATE_TEST_SUITE_P(
	Values, AllowedPower,
	::testing::Values(
		AllowedCase{"Top", 255, "25500", nullptr, 20.5},
		AllowedCase{"AboveTop", 256, "", "update_power_allowed Invalid power value 25.6W", 20.6},
		AllowedCase{"Negative", -1, "", "update_power_allowed Invalid power value -0.1W", 0.0},
		AllowedCase{"Small", 1, "100", nullptr, 0.0},
		AllowedCase{"Fraction", 129, "12900", nullptr, 7.9}));

TEST_F(Allocation, AShortWriteIsReported)
{
	std::fclose(g_state.power_allowed_file);
	g_state.power_allowed_file = std::fopen("/dev/full", "r+");
	ASSERT_NE(g_state.power_allowed_file, nullptr);
	std::setvbuf(g_state.power_allowed_file, nullptr, _IONBF, 0);
	signal(200);
	g_autofree char *expected = g_strdup_printf(
		"update_power_allowed write to sysfs fd=%p 20000mW, failed (0 != 5)",
		static_cast<void *>(g_state.power_allowed_file));
	EXPECT_EQ(test::captured_log().back(), (LogLine{3, expected}));
}

// The attribute opened as the configuration opens it, buffered, on a device
// that refuses every write: the refusal shows at the flush and is reported
// once per changed allocation, and nothing else changes.
TEST_F(Allocation, ARefusingAttributeIsReportedOncePerChange)
{
	std::fclose(g_state.power_allowed_file);
	g_state.power_allowed_file = nullptr;
	poe::open_power_allowed("/dev/full");
	ASSERT_NE(g_state.power_allowed_file, nullptr);
	const auto refused = [](const char *mw) {
		g_autofree char *text = g_strdup_printf(
			"update_power_allowed write to sysfs fd=%p %smW, failed (0 != 5)",
			static_cast<void *>(g_state.power_allowed_file), mw);
		return LogLine{3, text};
	};

	signal(200);
	signal(200);
	signal(150);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"},
		       refused("20000"),
		       {7, "Power signal received with 15.0 W allocated, idle power 5.0 W"},
		       refused("15000")}));
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{15.0, 10.0}));
	EXPECT_EQ(HostRecorder::changed_calls, 3);
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 15.0);
	EXPECT_DOUBLE_EQ(g_state.received_power, 15.0);
	EXPECT_EQ(g_state.sw_poe_class, 4);
	EXPECT_EQ(g_state.lldp_negotiated, 1);
	EXPECT_EQ(g_state.negotiation_counter, 0);
}

// A body that is not "(i)" is never read as one: the value stays 0.
TEST_F(Allocation, ASignalOfAnotherTypeCountsAsZero)
{
	signal(200);
	for (const char *body : {"(uint32 150,)", "(150, 1)", "()", "('150',)"}) {
		test::SignalProbe probe(test::system_bus());
		ASSERT_TRUE(sim_.run(std::string("emit-raw ") + body));
		ASSERT_TRUE(probe.wait_for(1));
		EXPECT_DOUBLE_EQ(g_state.received_power, 0.0) << body;
		EXPECT_EQ(g_state.sw_poe_class, 3) << body;
		signal(200);
	}
	EXPECT_EQ(HostRecorder::changed_calls, 9);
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
							  "/com/vexo/linknegd", "com.vexo.linkneg",
							  "PoeStable", g_variant_new("(i)", 250),
							  &error))
			<< error->message;
		ASSERT_TRUE(probe.wait_for(1)) << "the signal reached the process";
		++seen;
		EXPECT_EQ(HostRecorder::changed_calls, 0) << (destination ? "unicast" : "broadcast");
		EXPECT_DOUBLE_EQ(g_state.received_power, 6.5);
	}
	EXPECT_EQ(seen, 2);

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 1) << "the daemon itself is heard";
	EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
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
		on_poe_stable(test::system_bus(), sender, "/com/vexo/linknegd", "com.vexo.linkneg",
			      "PoeStable", body, nullptr);
	}

	void expect_unchanged()
	{
		EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
		EXPECT_EQ(g_state.sw_poe_class, 4);
		EXPECT_EQ(g_state.lldp_negotiated, 1);
		EXPECT_DOUBLE_EQ(g_state.last_published_power, 20.0);
		EXPECT_EQ(g_state.negotiation_counter, 0);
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
	EXPECT_DOUBLE_EQ(g_state.received_power, 10.0);
	EXPECT_EQ(g_state.negotiation_counter, 1);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{5.0});
	EXPECT_EQ(allowed_text(), "2000010000");
}

INSTANTIATE_TEST_SUITE_P(
	Senders, Sender,
	::testing::Values(SenderCase{"TheOwner", "owner", true},
			  SenderCase{"AnotherConnection", ":1.4242", false},
			  SenderCase{"TheWellKnownName", "com.vexo.linkneg", false},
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
		g_autofree char *owner = g_dbus_proxy_get_name_owner(g_state.lldp_proxy);
		return owner == nullptr;
	}));
	g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new("(i)", 100));
	HostRecorder::reset();
	test::clear_log();
	on_poe_stable(test::system_bus(), former.c_str(), "/com/vexo/linknegd", "com.vexo.linkneg",
		      "PoeStable", body, nullptr);
	expect_unchanged();

	plugin_exit();
	on_poe_stable(test::system_bus(), former.c_str(), "/com/vexo/linknegd", "com.vexo.linkneg",
		      "PoeStable", body, nullptr);
	EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
}

TEST_F(Allocation, SignalsFollowANewOwnerOfTheName)
{
	sim_.stop();
	ASSERT_TRUE(start_daemon());
	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
}

// The timer's run: one more exchange, now recording a failure.
struct TimerCase {
	const char *name;
	std::vector<std::string> steps;
	const char *entry;  // start of the history entry, or "" for none
	std::vector<double> extra;
};

class TimerRun : public Allocation, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerRun, RecordsAFailureOrHandsTheExtraPower)
{
	const TimerCase &c = GetParam();
	for (const std::string &step : c.steps)
		ASSERT_TRUE(sim_.run(step));
	fire_timer();

	const bool failed = *c.entry != '\0';
	const auto log = test::captured_log();
	EXPECT_EQ(std::count(log.begin(), log.end(), LogLine{7, "LLDP negotiation failed"}),
		  failed ? 1 : 0);
	EXPECT_EQ(g_state.negotiation_counter, failed ? 1 : 0);
	if (failed) {
		EXPECT_EQ(history().rfind(c.entry, 0), 0u) << history();
	}
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(allowed_text(), "") << "the timer writes no file";
	EXPECT_DOUBLE_EQ(g_state.last_published_power, 0.0);
	EXPECT_EQ(sim_.stats().set_calls, 1u) << "the request is not sent again";
	EXPECT_NE(g_state.lldp_proxy, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
	Replies, TimerRun,
	::testing::Values(
		TimerCase{"StillNotStable", {"allocation 11"}, "SW\t11.0\t", {}},
		TimerCase{"Version3", {"version 3"}, "HW\t6.5\t", {}},
		TimerCase{"Version0", {"version 0"}, "HW\t6.5\t", {}},
		TimerCase{"NoValue", {"reply-raw (true,)"}, "HW\t6.5\t", {}},
		TimerCase{"StableNow", {"allocation 20", "stable on"}, "", {15.0}},
		TimerCase{"Version1", {"version 1"}, "", {1.5}}));

TEST_F(Allocation, TimerFailedAppendIsAWarning)
{
	std::fclose(g_state.negotiation_log_file);  // as for a device without a store
	g_state.negotiation_log_file = nullptr;
	fire_timer();
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Version: 2, Allocated: 65, Stable: FALSE"},
		       {7, "LLDP negotiation failed"},
		       {4, "Failed to append to negotiation counter"}}));
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_NE(g_state.lldp_proxy, nullptr) << "a failed negotiation keeps the link";
}

TEST_F(Allocation, TimerRunWithoutIdlePowerHandsNothing)
{
	g_state.idle_power_valid = 0;
	ASSERT_TRUE(sim_.run("stable on"));
	fire_timer();
	EXPECT_EQ(g_state.lldp_negotiated, 1);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
}

TEST_F(Allocation, TimerRefusedExtraPowerIsLogged)
{
	HostRecorder::extra_power_result = 0;
	ASSERT_TRUE(sim_.run("allocation 20"));
	ASSERT_TRUE(sim_.run("stable on"));
	fire_timer();
	EXPECT_EQ(test::captured_log().back(),
		  (LogLine{3, "Failed to set extra power 20.0W, idle 5.0W"}));
}

TEST_F(Allocation, TimerAfterAcceptanceCallsNothing)
{
	signal(129);
	test::clear_log();
	fire_timer();
	EXPECT_EQ(sim_.stats().get_calls, 1u);
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(HostRecorder::changed_calls, 1);
}

TEST_F(Allocation, TimerWithAFailingCallDropsTheLink)
{
	ASSERT_TRUE(sim_.run("fail get boom"));
	fire_timer();
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Error when making dbus call GetPoeInfo(): "
			   "GDBus.Error:com.vexo.linkneg.Error.Failed: boom"},
		       {3, "Error getting LLDP info"}}));
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.negotiation_counter, 0);

	signal(200);  // reaches the process, not the plugin
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_DOUBLE_EQ(g_state.received_power, 6.5);
	plugin_exit();
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
}

TEST_F(Allocation, TimerAfterExitOnlyLogs)
{
	plugin_exit();
	test::clear_log();
	EXPECT_EQ(lldp_negotiation_end(nullptr), G_SOURCE_REMOVE);
	EXPECT_EQ(test::captured_log(), (Log{{3, "lldp_negotiation_end(): No proxy (nil)"}}));
}

TEST_F(Allocation, ExitRemovesThePendingTimer)
{
	const guint timer = g_state.negotiation_timer;
	ASSERT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	plugin_exit();
	EXPECT_EQ(g_state.negotiation_timer, 0u);
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp_proxy, nullptr);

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
	const guint timer = g_state.negotiation_timer;
	ASSERT_EQ(init_again(config("pse_pin_1=20\nidle_power=5\nUseLLDP=true\n")), 1);
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.negotiation_timer, 0u);
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	EXPECT_EQ(g_state.hw_poe_class, 3);
	EXPECT_EQ(g_state.sw_poe_class, -1);
	EXPECT_DOUBLE_EQ(g_state.received_power, 13.0);
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{8.0}));

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 0) << "unsubscribed";
	EXPECT_DOUBLE_EQ(g_state.received_power, 13.0);

	// As after plugin_exit, a second link in the same load neither
	// requests nor subscribes again.
	ASSERT_TRUE(link_up());
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(sim_.stats().set_calls, 1u);
}

TEST_F(Link, ASecondInitCancelsAProxyCreationInFlight)
{
	ASSERT_TRUE(start_daemon());
	plugin_init_dbus();
	ASSERT_EQ(poe::lldp_proxy_creations_in_flight(), 1);
	open_store();  // the store's log, as the first start left it
	ASSERT_EQ(init_again(config("pse_pin_1=20\nUseLLDP=true\n")), 1);
	EXPECT_EQ(poe::lldp_proxy_creations_in_flight(), 0) << "its completion has run";
	EXPECT_EQ(g_state.proxy_cancellable, nullptr);
	test::drain_main_context();
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
	EXPECT_EQ(sim_.stats().get_calls, 0u);
	EXPECT_TRUE(test::captured_log().empty());
}

TEST_F(Link, ExitCancelsAProxyCreationInFlight)
{
	ASSERT_TRUE(start_daemon());
	plugin_init_dbus();
	ASSERT_EQ(poe::lldp_proxy_creations_in_flight(), 1);
	plugin_exit();
	EXPECT_EQ(poe::lldp_proxy_creations_in_flight(), 0) << "its completion has run";
	EXPECT_EQ(g_state.proxy_cancellable, nullptr);
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
	test::drain_main_context();
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
	EXPECT_EQ(sim_.stats().get_calls, 0u);
	EXPECT_TRUE(test::captured_log().empty()) << "a cancellation at exit is no error";
}

}  // namespace
