// The link and the exchange against the simulated daemon on a private bus:
// the request, the versions, failed calls, a missing daemon, reply types.
#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/exchange.h"
#include "lldp_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

class Link : public test::LldpTest {};

using test::PrintTo;

std::string added_signal_line()
{
	return "Added signal to handle change in poe allocation " +
	       std::to_string(g_state.poe_stable_subscription);
}

// The request: sent once per load, clamped, nothing for no request.
struct RequestCase {
	const char *name;
	double requested_power;
	bool sent;
	int deciwatts;
	double lldp_requested;  // after the exchange (version 1 keeps it)
};

class Request : public test::LldpTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, IsSentOnceAsTheDaemonCountsIt)
{
	const RequestCase &c = GetParam();
	ASSERT_TRUE(start_daemon({"version 1"}));
	g_state.requested_power = c.requested_power;
	g_state.lldp_requested_power = 7.0;  // kept when nothing is sent

	ASSERT_TRUE(link_up());
	const test::SimStats stats = sim_.stats();
	EXPECT_EQ(stats.set_calls, c.sent ? 1u : 0u);
	if (c.sent) {
		EXPECT_EQ(stats.last_request, c.deciwatts);
	}
	EXPECT_DOUBLE_EQ(g_state.lldp_requested_power, c.lldp_requested);
	EXPECT_EQ(g_state.power_request_sent, 1);
	EXPECT_EQ(stats.get_calls, 1u);
	EXPECT_EQ(HostRecorder::changed_calls, 1);

	// A later exchange (the timer's) asks again, requests nothing.
	ASSERT_EQ(poe::lldp::lldp_query_power(g_state.lldp_proxy, poe::lldp::RecordFailure::Yes),
		  poe::lldp::ExchangeOutcome::Completed);
	EXPECT_EQ(sim_.stats().set_calls, c.sent ? 1u : 0u);
	EXPECT_EQ(sim_.stats().get_calls, 2u);
	EXPECT_EQ(HostRecorder::changed_calls, 2);
}

INSTANTIATE_TEST_SUITE_P(
	Values, Request,
	::testing::Values(RequestCase{"Truncated", 12.95, true, 129, 12.9},
			  RequestCase{"ClampTop", 25.5, true, 255, 25.5},
			  RequestCase{"ClampAbove", 40.0, true, 255, 25.5},
			  RequestCase{"JustBelowTop", 25.49, true, 254, 25.4},
			  RequestCase{"TinyGivesZero", 0.05, true, 0, 0.0},
			  RequestCase{"Zero", 0.0, false, 0, 7.0},
			  RequestCase{"Absent", -1.0, false, 0, 7.0}));

// The first exchange by the version the daemon reports; an accepted
// allocation is published (idle power 5 W).
struct VersionCase {
	const char *name;
	std::vector<std::string> steps;
	const char *version_line;
	int negotiated;
	double received;
	double lldp_requested;
	int sw_class;
	bool timer;
	std::vector<double> extra;
	const char *allowed;  // the attribute afterwards
};

class FirstExchange : public test::LldpTest,
		      public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FirstExchange, SetsTheStateAndListens)
{
	const VersionCase &c = GetParam();
	prepare_budget();
	ASSERT_TRUE(start_daemon(c.steps));
	ASSERT_TRUE(link_up());

	EXPECT_EQ(g_state.lldp_negotiated, c.negotiated);
	EXPECT_DOUBLE_EQ(g_state.received_power, c.received);
	EXPECT_DOUBLE_EQ(g_state.lldp_requested_power, c.lldp_requested);
	EXPECT_EQ(g_state.sw_poe_class, c.sw_class);
	EXPECT_EQ(g_state.negotiation_timer != 0, c.timer);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(allowed_text(), c.allowed);
	EXPECT_DOUBLE_EQ(g_state.last_published_power, c.negotiated ? c.received : 0.0);
	EXPECT_EQ(g_state.negotiation_counter, 0) << "the first exchange records nothing";

	ASSERT_NE(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp_listener_ready, 1);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, c.version_line}, {7, added_signal_line()}}));
}

INSTANTIATE_TEST_SUITE_P(
	Versions, FirstExchange,
	::testing::Values(
		VersionCase{"V2Stable129",
			    {"version 2", "allocation 12.9", "stable on"},
			    "Version: 2, Allocated: 129, Stable: TRUE", 1, 12.9, 12.9, 3, false,
			    {7.9}, "12900"},
		VersionCase{"V2Stable130",
			    {"version 2", "allocation 13", "stable on"},
			    "Version: 2, Allocated: 130, Stable: TRUE", 1, 13.0, 12.9, 4, false,
			    {8.0}, "13000"},
		VersionCase{"V2NotStable",
			    {"version 2", "allocation 6.5", "stable off"},
			    "Version: 2, Allocated: 65, Stable: FALSE", 0, 6.5, 12.9, 3, true, {}, ""},
		// Version 1 reads no powers: the request stays as sent, and the
		// power in force, the hardware's, is what it accepts.
		VersionCase{"V1", {"version 1", "allocation 6.5"},
			    "Version: 1, Allocated: 65, Stable: FALSE", 1, 13.0, 12.9, 4, false,
			    {8.0}, "13000"},
		VersionCase{"V3", {"version 3", "allocation 6.5", "stable on"},
			    "Version: 3, Allocated: 65, Stable: TRUE", 0, 13.0, 12.9, -1, true, {}, ""},
		VersionCase{"V0", {"version 0"}, "Version: 0, Allocated: 0, Stable: FALSE", 0,
			    13.0, 12.9, -1, true, {}, ""}),
	test::case_name);

// Field 4 as the daemon holds it replaces the request as sent.
TEST_F(Link, VersionTwoTakesTheRequestAsTheDaemonReportsIt)
{
	ASSERT_TRUE(start_daemon({"stable on", "allocation 20"}));
	ASSERT_TRUE(link_up());
	ASSERT_TRUE(sim_.run("requested 15"));
	ASSERT_EQ(poe::lldp::lldp_query_power(g_state.lldp_proxy, poe::lldp::RecordFailure::No),
		  poe::lldp::ExchangeOutcome::Completed);
	EXPECT_DOUBLE_EQ(g_state.lldp_requested_power, 15.0);
	EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
}

// A failed call ends the first exchange: no subscription, no timer, the host
// not told; the proxy stays.
struct FailureCase {
	const char *name;
	const char *step;
	const char *message;
	int request_sent;
	double lldp_requested;
	guint32 get_calls;
};

class FailedCall : public test::LldpTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCall, EndsTheFirstExchange)
{
	const FailureCase &c = GetParam();
	ASSERT_TRUE(start_daemon({c.step}));
	ASSERT_TRUE(link_up());

	EXPECT_EQ(test::captured_log(), (Log{{3, c.message}, {3, "Error getting LLDP info"}}));
	EXPECT_EQ(g_state.power_request_sent, c.request_sent);
	EXPECT_DOUBLE_EQ(g_state.lldp_requested_power, c.lldp_requested);
	EXPECT_EQ(sim_.stats().get_calls, c.get_calls);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_NE(g_state.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp_listener_ready, 0);
	EXPECT_EQ(g_state.negotiation_timer, 0u);
	EXPECT_DOUBLE_EQ(g_state.received_power, 13.0);
}

INSTANTIATE_TEST_SUITE_P(
	Methods, FailedCall,
	::testing::Values(
		FailureCase{"SetPoeRequested", "fail set boom",
			    "Error when making dbus call SetPoeRequested(power): "
			    "GDBus.Error:com.vexo.linkneg.Error.Failed: boom",
			    0, 0.0, 0},
		FailureCase{"GetPoeInfo", "fail get boom",
			    "Error when making dbus call GetPoeInfo(): "
			    "GDBus.Error:com.vexo.linkneg.Error.Failed: boom",
			    1, 12.9, 1}));

// The daemon announces a changed allocation right behind its first reply,
// in the same dispatch. The subscription is already in force: the signal
// waits while the exchange runs and is handled after it, as any other; after
// a failed exchange there is no subscription left to take it.
struct RightBehindCase {
	const char *name;
	std::vector<std::string> steps;
	Log first_log;           // when the exchange is over
	double first_received;   // W, when the exchange is over
	std::vector<double> first_extra;  // when the exchange is over
	Log signal_log;                   // the signal's, after it
	std::vector<double> extra;        // in all
	int changed_calls;
	double received;
};

class RightBehindTheReply : public test::LldpTest,
			    public ::testing::WithParamInterface<RightBehindCase> {};

TEST_P(RightBehindTheReply, IsHandledAfterTheExchange)
{
	const RightBehindCase &c = GetParam();
	g_state.idle_power = 4.5;
	g_state.idle_power_valid = 1;
	ASSERT_TRUE(start_daemon(c.steps));
	ASSERT_TRUE(link_up());
	Log first = c.first_log;
	if (g_state.poe_stable_subscription)
		first.push_back({7, added_signal_line()});
	EXPECT_EQ(test::captured_log(), first);
	EXPECT_DOUBLE_EQ(g_state.received_power, c.first_received) << "not during the exchange";
	EXPECT_EQ(HostRecorder::extra_power, c.first_extra);

	test::clear_log();
	settle();
	EXPECT_EQ(test::captured_log(), c.signal_log);
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(HostRecorder::changed_calls, c.changed_calls);
	EXPECT_DOUBLE_EQ(g_state.received_power, c.received);
}

INSTANTIATE_TEST_SUITE_P(
	Steps, RightBehindTheReply,
	::testing::Values(
		RightBehindCase{"Stable",
				{"allocation 25.5", "stable on", "allocate-after-get 20"},
				{{7, "Version: 2, Allocated: 255, Stable: TRUE"}},
				25.5,
				{21.0},
				{{7, "Power signal received with 20.0 W allocated, idle power 4.5 W"}},
				{21.0, 15.5},
				2,
				20.0},
		RightBehindCase{"NotStable",
				{"allocation 6.5", "allocate-after-get 25.5"},
				{{7, "Version: 2, Allocated: 65, Stable: FALSE"}},
				6.5,
				{},
				{{7, "Power signal received with 25.5 W allocated, idle power 4.5 W"}},
				{21.0},
				2,
				25.5},
		RightBehindCase{"FailedExchange",
				{"allocation 25.5", "fail get boom", "allocate-after-get 20"},
				{{3, "Error when making dbus call GetPoeInfo(): "
				     "GDBus.Error:com.vexo.linkneg.Error.Failed: boom"},
				 {3, "Error getting LLDP info"}},
				13.0,
				{},
				{},
				{},
				0,
				13.0}));

// No daemon owns the name: the proxy is made all the same, its calls fail.
struct MissingCase {
	const char *name;
	double requested_power;
	const char *prefix;
};

class NoDaemon : public test::LldpTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(NoDaemon, FailsTheFirstCall)
{
	g_state.requested_power = GetParam().requested_power;
	ASSERT_TRUE(link_up());
	ASSERT_NE(g_state.lldp_proxy, nullptr);
	const auto log = test::captured_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0].level, 3);
	EXPECT_EQ(log[0].text.rfind(GetParam().prefix, 0), 0u) << log[0].text;
	EXPECT_NE(log[0].text.find("ServiceUnknown"), std::string::npos) << log[0].text;
	EXPECT_EQ(log[1], (LogLine{3, "Error getting LLDP info"}));
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
}

INSTANTIATE_TEST_SUITE_P(
	Calls, NoDaemon,
	::testing::Values(
		MissingCase{"Request", 12.95, "Error when making dbus call SetPoeRequested(power): "},
		MissingCase{"Info", -1.0, "Error when making dbus call GetPoeInfo(): "}));

// A reply of another type is never read as "(buiibi)": it counts as a reply
// without value, and the type received is named.
struct ReplyTypeCase {
	const char *name;
	const char *body;
	const char *type;
};

class WrongReplyType : public test::LldpTest,
		       public ::testing::WithParamInterface<ReplyTypeCase> {};

TEST_P(WrongReplyType, CountsAsVersionZero)
{
	ASSERT_TRUE(start_daemon({"stable on", "allocation 25.5",
				  std::string("reply-raw ") + GetParam().body}));
	ASSERT_TRUE(link_up());
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, std::string("Unexpected reply type ") + GetParam().type +
				   " from GetPoeInfo(), expected (buiibi)"},
		       {7, "Version: 0, Allocated: 0, Stable: FALSE"},
		       {7, added_signal_line()}}));
	EXPECT_EQ(g_state.lldp_negotiated, 0);
	EXPECT_DOUBLE_EQ(g_state.received_power, 13.0);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_NE(g_state.negotiation_timer, 0u);
}

INSTANTIATE_TEST_SUITE_P(
	Bodies, WrongReplyType,
	::testing::Values(ReplyTypeCase{"FieldMissing", "(true, uint32 2, 255, 255, true)",
					"(buiib)"},
			  ReplyTypeCase{"SignedVersion", "(true, 2, 255, 255, true, 0)", "(biiibi)"},
			  ReplyTypeCase{"Empty", "()", "()"},
			  ReplyTypeCase{"Text", "('2',)", "(s)"}));

TEST_F(Link, ALateReplyIsWaitedFor)
{
	ASSERT_TRUE(start_daemon({"allocation 25.5", "stable on", "delay get 300"}));
	ASSERT_TRUE(link_up());
	EXPECT_DOUBLE_EQ(g_state.received_power, 25.5);
	EXPECT_EQ(g_state.lldp_negotiated, 1);
}

// A second plugin_init_dbus in the same load: its completion keeps its proxy
// and does nothing more; the one subscription stays in force.
TEST_F(Link, ASecondLinkExchangesNothing)
{
	ASSERT_TRUE(start_daemon({"allocation 6.5"}));
	ASSERT_TRUE(link_up());
	const guint subscription = g_state.poe_stable_subscription;
	GDBusProxy *first = g_state.lldp_proxy;
	ASSERT_TRUE(link_up());
	EXPECT_NE(g_state.lldp_proxy, first);
	EXPECT_EQ(g_state.poe_stable_subscription, subscription);
	EXPECT_EQ(sim_.stats().set_calls, 1u);
	EXPECT_EQ(sim_.stats().get_calls, 1u);
	EXPECT_EQ(HostRecorder::changed_calls, 1);

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 2) << "handled once";
	EXPECT_DOUBLE_EQ(g_state.received_power, 20.0);
}

}  // namespace
