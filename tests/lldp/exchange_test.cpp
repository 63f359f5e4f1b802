// The link and the exchange against the simulated daemon on a private bus:
// the request once per owner, the versions, failed calls and their retry,
// reply types and ranges, a late reply.
#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/link.h"
#include "lldp_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

class Link : public test::LldpTest {
protected:
	// The link's progress lines, as it comes up with the simulator there.
	Log arrival() const
	{
		return {{7, "Added signal to handle change in poe allocation " +
				    std::to_string(g_state.lldp.poe_stable_subscription)},
			{7, "LLDP daemon " + sim_.unique_name() + " owns com.vexo.linkneg"}};
	}
};

LogLine retry_line(unsigned ms)
{
	return {7, "Asking the LLDP daemon again in " + std::to_string(ms) + " ms"};
}

Log operator+(Log a, const Log &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

using test::PrintTo;

// The request: sent once to the owner, clamped, nothing for no request; a
// retry for the same owner does not send it again.
struct RequestCase {
	const char *name;
	double requested_power;
	bool sent;
	int deciwatts;
	double lldp_requested;  // after the exchange (version 1 keeps it)
};

class Request : public Link, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, IsSentOnceToTheOwnerAsTheDaemonCountsIt)
{
	const RequestCase &c = GetParam();
	ASSERT_TRUE(start_daemon({"version 1", "fail-once get"}));
	g_state.answers.requested_power = c.requested_power;
	g_state.answers.lldp_requested_power = 7.0;  // kept when nothing is sent

	ASSERT_TRUE(link_up());
	test::SimStats stats = sim_.stats();
	EXPECT_EQ(stats.set_calls, c.sent ? 1u : 0u);
	if (c.sent) {
		EXPECT_EQ(stats.last_request, c.deciwatts);
	}
	EXPECT_DOUBLE_EQ(g_state.answers.lldp_requested_power, c.lldp_requested);
	EXPECT_EQ(g_state.lldp.power_request_sent, 1);
	EXPECT_EQ(stats.get_calls, 1u);
	EXPECT_EQ(HostRecorder::changed_calls, 0) << "the question failed";

	// The retry asks again and requests nothing.
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	stats = sim_.stats();
	EXPECT_EQ(stats.set_calls, c.sent ? 1u : 0u);
	EXPECT_EQ(stats.get_calls, 2u);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u) << "settled";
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
// allocation is published (idle power 5 W); an open one arms the timer and
// the first retry.
struct VersionCase {
	const char *name;
	std::vector<std::string> steps;
	const char *version_line;
	int negotiated;
	double received;
	double lldp_requested;
	int sw_class;
	bool open;
	std::vector<double> extra;
	const char *allowed;  // the attribute afterwards
};

class FirstExchange : public Link, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FirstExchange, SetsTheStateAndListens)
{
	const VersionCase &c = GetParam();
	prepare_budget();
	ASSERT_TRUE(start_daemon(c.steps));
	ASSERT_TRUE(link_up());

	EXPECT_EQ(g_state.lldp.lldp_negotiated, c.negotiated);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, c.received);
	EXPECT_DOUBLE_EQ(g_state.answers.lldp_requested_power, c.lldp_requested);
	EXPECT_EQ(g_state.answers.sw_poe_class, c.sw_class);
	EXPECT_EQ(g_state.lldp.negotiation_timer != 0, c.open);
	EXPECT_EQ(poe::lldp::lldp_retry_source() != 0, c.open);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(allowed_text(), c.allowed);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, c.negotiated ? c.received : 0.0);
	EXPECT_EQ(g_state.history.negotiation_counter, 0) << "the first exchange records nothing";

	ASSERT_NE(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp.lldp_listener_ready, 1);
	Log log = arrival() + Log{{7, c.version_line}};
	if (c.open)
		log.push_back(retry_line(1000));
	EXPECT_EQ(test::captured_log(), log);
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
		VersionCase{"V2Stable255",
			    {"version 2", "allocation 25.5", "stable on"},
			    "Version: 2, Allocated: 255, Stable: TRUE", 1, 25.5, 12.9, 4, false,
			    {20.5}, "25500"},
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
	ASSERT_TRUE(start_daemon({"allocation 20"}));
	ASSERT_TRUE(link_up());
	ASSERT_TRUE(sim_.run("requested 15"));
	ASSERT_TRUE(sim_.run("stable on"));
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	EXPECT_DOUBLE_EQ(g_state.answers.lldp_requested_power, 15.0);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
}

// A failed call ends nothing: the subscription stays, the state and the
// host are untouched, and the exchange is tried again for the same owner,
// request first when it was not taken; once the daemon answers, the budget
// arrives.
struct FailureCase {
	const char *name;
	const char *step;
	const char *message;
	int request_sent;
	double lldp_requested;
	guint32 get_calls;
};

class FailedCall : public Link, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCall, IsRetriedUntilTheDaemonAnswers)
{
	const FailureCase &c = GetParam();
	prepare_budget();
	ASSERT_TRUE(start_daemon({c.step, "allocation 25.5", "stable on"}));
	ASSERT_TRUE(link_up());

	EXPECT_EQ(test::captured_log(),
		  (arrival() + Log{{3, c.message}, {3, "Error getting LLDP info"}, retry_line(1000)}));
	EXPECT_EQ(g_state.lldp.power_request_sent, c.request_sent);
	EXPECT_DOUBLE_EQ(g_state.answers.lldp_requested_power, c.lldp_requested);
	EXPECT_EQ(sim_.stats().get_calls, c.get_calls);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_NE(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_NE(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp.lldp_listener_ready, 1);
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u) << "nothing was read";
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 13.0);

	// Still failing: the next try comes twice as late.
	test::clear_log();
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	EXPECT_EQ(test::captured_log().back(), retry_line(2000));
	EXPECT_EQ(HostRecorder::changed_calls, 0);

	ASSERT_TRUE(sim_.run("ok set"));
	ASSERT_TRUE(sim_.run("ok get"));
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	EXPECT_EQ(sim_.stats().set_calls, 3u - c.request_sent * 2u) << "taken once";
	EXPECT_EQ(g_state.lldp.power_request_sent, 1);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 25.5);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{20.5});
	EXPECT_EQ(allowed_text(), "25500");
	EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u);
	EXPECT_EQ(g_state.history.negotiation_counter, 0) << "a retry records nothing";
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
// in the same dispatch. The subscription is already in force and the reply
// is taken first: the host gets the reply's budget, then the signal's.
struct RightBehindCase {
	const char *name;
	std::vector<std::string> steps;
	std::vector<double> extra;
	int changed_calls;
	double received;
};

class RightBehindTheReply : public Link, public ::testing::WithParamInterface<RightBehindCase> {};

TEST_P(RightBehindTheReply, IsHandledAfterTheReply)
{
	const RightBehindCase &c = GetParam();
	g_state.budget.idle_power = 4.5;
	g_state.budget.idle_power_valid = 1;
	ASSERT_TRUE(start_daemon(c.steps));
	ASSERT_TRUE(link_up());
	settle();
	EXPECT_EQ(HostRecorder::extra_power, c.extra);
	EXPECT_EQ(HostRecorder::changed_calls, c.changed_calls);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, c.received);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
	EXPECT_EQ(poe::lldp::lldp_retry_source(), 0u) << "the signal settled the link";
}

INSTANTIATE_TEST_SUITE_P(
	Steps, RightBehindTheReply,
	::testing::Values(
		RightBehindCase{"Stable",
				{"allocation 25.5", "stable on", "allocate-after-get 20"},
				{21.0, 15.5},
				2,
				20.0},
		RightBehindCase{"NotStable",
				{"allocation 6.5", "allocate-after-get 25.5"},
				{21.0},
				2,
				25.5},
		// The link outlives the failed exchange: the signal is heard.
		RightBehindCase{"FailedExchange",
				{"allocation 25.5", "fail get boom", "allocate-after-get 20"},
				{15.5},
				1,
				20.0}),
	test::case_name);

// A reply of another type, or a version 2 allocation outside what the
// allowed-power attribute takes, is no answer: nothing changes, the host is
// not told, and the exchange is tried again.
struct ReplyCase {
	const char *name;
	const char *body;
	LogLine line;
};

class UnreadableReply : public Link, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UnreadableReply, ChangesNothingAndIsRetried)
{
	prepare_budget();
	ASSERT_TRUE(start_daemon({"stable on", "allocation 25.5",
				  std::string("reply-raw ") + GetParam().body}));
	const poe::core::PluginState before = g_state;
	ASSERT_TRUE(link_up());
	EXPECT_EQ(test::captured_log(), (arrival() + Log{GetParam().line,
							 {3, "Error getting LLDP info"},
							 retry_line(1000)}));
	expect_no_change(before);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(allowed_text(), "");
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u);

	ASSERT_TRUE(sim_.run("reply-raw off"));
	ASSERT_NO_FATAL_FAILURE(fire_retry());
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{20.5});
	EXPECT_EQ(allowed_text(), "25500");
}

INSTANTIATE_TEST_SUITE_P(
	Bodies, UnreadableReply,
	::testing::Values(
		ReplyCase{"FieldMissing", "(true, uint32 2, 255, 255, true)",
			  {3, "Unexpected reply type (buiib) from GetPoeInfo(), expected (buiibi)"}},
		ReplyCase{"SignedVersion", "(true, 2, 255, 255, true, 0)",
			  {3, "Unexpected reply type (biiibi) from GetPoeInfo(), expected (buiibi)"}},
		ReplyCase{"Empty", "()",
			  {3, "Unexpected reply type () from GetPoeInfo(), expected (buiibi)"}},
		ReplyCase{"Text", "('2',)",
			  {3, "Unexpected reply type (s) from GetPoeInfo(), expected (buiibi)"}},
		ReplyCase{"AboveTheAttribute", "(true, uint32 2, 256, 129, true, 0)",
			  {4, "Ignoring GetPoeInfo allocation of 256 dW, outside 0 to 255 dW"}},
		ReplyCase{"Negative", "(true, uint32 2, -10, 129, true, 0)",
			  {4, "Ignoring GetPoeInfo allocation of -10 dW, outside 0 to 255 dW"}},
		ReplyCase{"Huge", "(true, uint32 2, 2147483647, 129, true, 0)",
			  {4, "Ignoring GetPoeInfo allocation of 2147483647 dW, outside 0 to 255 dW"}}),
	test::case_name);

TEST_F(Link, ALateReplyIsWaitedFor)
{
	ASSERT_TRUE(start_daemon({"allocation 25.5", "stable on", "delay get 300"}));
	ASSERT_TRUE(link_up());
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 25.5);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 1);
}

// A second plugin_init_dbus while the link is there: the link stays as it
// is, with its one proxy and subscription.
TEST_F(Link, ASecondLinkStartsNothing)
{
	ASSERT_TRUE(start_daemon({"allocation 6.5"}));
	ASSERT_TRUE(link_up());
	const guint subscription = g_state.lldp.poe_stable_subscription;
	GDBusProxy *first = g_state.lldp.lldp_proxy;
	plugin_init_dbus();
	EXPECT_EQ(poe::lldp::lldp_proxy_creations_in_flight(), 0);
	EXPECT_EQ(g_state.lldp.lldp_proxy, first);
	EXPECT_EQ(g_state.lldp.poe_stable_subscription, subscription);
	EXPECT_EQ(sim_.stats().set_calls, 1u);
	EXPECT_EQ(sim_.stats().get_calls, 1u);
	EXPECT_EQ(HostRecorder::changed_calls, 1);

	signal(200);
	EXPECT_EQ(HostRecorder::changed_calls, 2) << "handled once";
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 20.0);
}

}  // namespace
