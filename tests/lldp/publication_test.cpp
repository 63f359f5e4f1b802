// Every road that accepts an allocation publishes it one way: the extra
// power to the host and the milliwatts to the attribute, once per changed
// value. The exchange's reply and the signal's body are handed to the plugin
// as the bus would hand them, without a bus; the timer's run on the bus is
// allocation_test's.
#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/allocation.h"
#include "lldp/exchange.h"
#include "poe_power_plugin.h"
#include "state_fixture.h"

namespace {

using poe::lldp::ExchangeOutcome;
using poe::core::g_state;
using poe::lldp::PoeInfo;
using poe::lldp::RecordFailure;
using test::HostRecorder;
using test::LogLine;
using test::PrintTo;
using Log = std::vector<LogLine>;

// The host's notices as they came: the count of power_changed_cb calls seen
// by each set_extra_power_cb call.
std::vector<int> g_changed_at_extra;

int record_extra_power(double watts)
{
	g_changed_at_extra.push_back(HostRecorder::changed_calls);
	return HostRecorder::set_extra_power(watts);
}

PoeInfo reply(guint32 version, gint32 allocated, bool stable)
{
	return PoeInfo{version, allocated, 129, stable ? TRUE : FALSE};
}

// A class 3 device asking 12.9 W, idle power 5 W, the store and the
// allowed-power file open, before its first exchange.
class Publication : public test::LldpStateTest {
protected:
	void SetUp() override
	{
		LldpStateTest::SetUp();
		ASSERT_NO_FATAL_FAILURE(prepare_budget());
		g_state.lldp.power_request_sent = 1;
		g_state.answers.lldp_requested_power = 12.9;
		g_state.budget.set_extra_power_cb = record_extra_power;
		g_changed_at_extra.clear();
	}

	static void signal(int deciwatts)
	{
		g_autoptr(GVariant) body = g_variant_ref_sink(g_variant_new("(i)", deciwatts));
		poe::lldp::follow_poe_stable(body);
	}
};

TEST_F(Publication, ASettledFirstExchangePublishesOnce)
{
	ASSERT_EQ(poe::lldp::follow_poe_info(reply(2, 255, true), RecordFailure::No),
		  ExchangeOutcome::Completed);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{20.5});
	EXPECT_EQ(allowed_text(), "25500");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 25.5);
	EXPECT_EQ(g_changed_at_extra, std::vector<int>{1}) << "the host is told first";
	EXPECT_EQ(test::captured_log(), (Log{{7, "Version: 2, Allocated: 255, Stable: TRUE"}}));

	test::clear_log();
	signal(255);
	EXPECT_EQ(HostRecorder::changed_calls, 2) << "the host is still told";
	EXPECT_EQ(HostRecorder::extra_power.size(), 1u) << "nothing more is published";
	EXPECT_EQ(allowed_text(), "25500");
	EXPECT_TRUE(test::captured_log().empty());

	signal(200);
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{20.5, 15.0}));
	EXPECT_EQ(allowed_text(), "2550020000") << "written at the stream's position";
}

// A reply that accepts nothing publishes nothing, recorded or not.
struct UnsettledCase {
	const char *name;
	PoeInfo info;
	RecordFailure record;
	int entries;
};

class Unsettled : public Publication, public ::testing::WithParamInterface<UnsettledCase> {};

TEST_P(Unsettled, PublishesNothing)
{
	const UnsettledCase &c = GetParam();
	ASSERT_EQ(poe::lldp::follow_poe_info(c.info, c.record), ExchangeOutcome::Completed);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 0);
	EXPECT_EQ(HostRecorder::changed_calls, 1);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(allowed_text(), "");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 0.0);
	EXPECT_EQ(g_state.history.negotiation_counter, c.entries);
}

INSTANTIATE_TEST_SUITE_P(
	Replies, Unsettled,
	::testing::Values(
		UnsettledCase{"FirstNotStable", reply(2, 65, false), RecordFailure::No, 0},
		UnsettledCase{"FirstVersion0", reply(0, 0, false), RecordFailure::No, 0},
		UnsettledCase{"FirstVersion3", reply(3, 255, true), RecordFailure::No, 0},
		UnsettledCase{"TimerNotStable", reply(2, 110, false), RecordFailure::Yes, 1},
		UnsettledCase{"TimerVersion3", reply(3, 255, true), RecordFailure::Yes, 1}),
	test::case_name);

// The timer's exchange after an unsettled first one: an allocation now
// accepted is published to both, once.
TEST_F(Publication, ATimerConclusionPublishesToBoth)
{
	ASSERT_EQ(poe::lldp::follow_poe_info(reply(2, 65, false), RecordFailure::No),
		  ExchangeOutcome::Completed);
	ASSERT_TRUE(HostRecorder::extra_power.empty());

	ASSERT_EQ(poe::lldp::follow_poe_info(reply(2, 200, true), RecordFailure::Yes),
		  ExchangeOutcome::Completed);
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{15.0});
	EXPECT_EQ(allowed_text(), "20000");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 20.0);
	EXPECT_EQ(g_changed_at_extra, std::vector<int>{2});
	EXPECT_EQ(g_state.history.negotiation_counter, 0);

	signal(200);
	EXPECT_EQ(HostRecorder::extra_power.size(), 1u);
	EXPECT_EQ(allowed_text(), "20000");
}

// Version 1 reports no powers: it accepts the power in force, which is
// published like any other accepted allocation.
TEST_F(Publication, VersionOnePublishesThePowerInForce)
{
	ASSERT_EQ(poe::lldp::follow_poe_info(reply(1, 65, false), RecordFailure::No),
		  ExchangeOutcome::Completed);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 13.0) << "the hardware's";
	EXPECT_EQ(HostRecorder::extra_power, std::vector<double>{8.0});
	EXPECT_EQ(allowed_text(), "13000");

	g_state.lldp.lldp_negotiated = 0;  // lost since, and the timer's exchange now
	ASSERT_EQ(poe::lldp::follow_poe_info(reply(1, 65, false), RecordFailure::Yes),
		  ExchangeOutcome::Completed);
	EXPECT_EQ(HostRecorder::extra_power.size(), 1u) << "unchanged: not again";
}

// A host that ends the plugin from inside either callback of the exchange:
// the exchange ends there, and nothing counts as published.
enum class ExitIn { PowerChanged, SetExtraPower };

struct ExitCase {
	const char *name;
	ExitIn exit_in;
	int extra_calls;
};

class ExitFromTheHost : public Publication, public ::testing::WithParamInterface<ExitCase> {
protected:
	static inline int extra_calls = 0;
	static void exit_on_changed() { plugin_exit(); }
	static int exit_on_extra(double)
	{
		++extra_calls;
		plugin_exit();
		return 1;
	}
};

TEST_P(ExitFromTheHost, EndsTheExchange)
{
	const ExitCase &c = GetParam();
	extra_calls = 0;
	if (c.exit_in == ExitIn::PowerChanged)
		g_state.budget.power_changed_cb = exit_on_changed;
	else
		g_state.budget.set_extra_power_cb = exit_on_extra;
	EXPECT_EQ(poe::lldp::follow_poe_info(reply(2, 255, true), RecordFailure::No),
		  ExchangeOutcome::Ended);
	EXPECT_EQ(extra_calls, c.extra_calls);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr) << "closed by plugin_exit";
	EXPECT_EQ(allowed_text(), "");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ExitFromTheHost,
			 ::testing::Values(ExitCase{"PowerChanged", ExitIn::PowerChanged, 0},
					   ExitCase{"SetExtraPower", ExitIn::SetExtraPower, 1}),
			 test::case_name);

}  // namespace
