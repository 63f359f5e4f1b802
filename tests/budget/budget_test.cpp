// The extra-power rule and the budget published to the host, at start-up
// and for an accepted allocation.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "budget/allowed_power.h"
#include "budget/budget.h"
#include "core/state.h"
#include "named_case.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

// A difference below zero becomes 0: 6.5 W received with 10 W idle would be -3.5. A NaN on either
// side also gives 0, so the host is never handed one.
TEST(ExtraPower, IsWhatExceedsIdleAndNeverNegative)
{
	static const struct {
		double received, idle, expected;
	} cases[] = {
		{25.5, 5.0, 20.5}, {6.5, 10.0, 0.0}, {13.0, 20.0, 0.0},
		{13.0, 13.0, 0.0}, {NAN, 5.0, 0.0},  {25.5, NAN, 0.0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(poe::budget::extra_power(c.received, c.idle), c.expected)
			<< c.received << " - " << c.idle;
}

// The reference text. It is bounded by the same buffer size as format_tenths, so a text too long
// for the buffer would have to be cut at the same place.
std::string printf_tenths(double watts)
{
	char text[poe::budget::kTenthsText];
	std::snprintf(text, sizeof text, "%.1f", watts);
	return text;
}

std::string tenths(double watts)
{
	char text[poe::budget::kTenthsText];
	poe::budget::format_tenths(text, watts);
	return text;
}

TEST(Tenths, AreTheTextOfPrintf)
{
	// Chosen for rounding and sign. 4.25 is exactly halfway and goes to the even 4.2; 4.55 is
	// stored slightly below its decimal value and gives 4.5; -0.04 keeps its sign as "-0.0". The
	// large values lie around the int32 limits in deciwatts and around 1e15, followed by the
	// infinities and NaNs.
	static const double cases[] = {
		0.0,	   -0.0,	 0.1,	   -0.1,      0.5,	  -0.5,	      0.04,
		-0.04,	   0.05,	 0.06,	   4.55,      -4.55,	  4.25,	      4.45,
		5.0,	   12.95,	 13.0,	   25.5,      25.6,	  99.95,      0.95,
		1e-300,	   214748364.7,	 -214748364.8,	   1e14 + 0.1, 99999999999999.9,
		1e15,	   -1e15,	 1e15 + 0.2,	   1e300,     DBL_MAX,	  -DBL_MAX,
		INFINITY,  -INFINITY,	 NAN,	   -NAN,
	};
	for (const double watts : cases)
		EXPECT_EQ(tenths(watts), printf_tenths(watts)) << watts;
}

// Every allocation a signal or a reply can carry (int32 deciwatts) around
// the values that occur, and idle powers in hundredths of a watt.
TEST(Tenths, CoverTheAllocationsAndIdlePowers)
{
	// The outer bases lie 1000 inside the int limits, so base + step reaches both limits without
	// overflowing. The smallest int is written as -2147483647 - 1 because 2147483648 is no int
	// literal.
	for (const int base : {0, 100000, 2147483647 - 1000, -2147483647 - 1 + 1000}) {
		for (int step = -1000; step <= 1000; ++step) {
			const double watts = (base + step) / 10.0;
			// ASSERT stops at the first mismatch instead of reporting thousands.
			ASSERT_EQ(tenths(watts), printf_tenths(watts)) << base + step << " dW";
		}
	}
	// From -10 W to 1000 W; the hundredths that end in 5 are where rounding to tenths is most
	// easily wrong.
	for (int hundredths = -1000; hundredths <= 100000; ++hundredths) {
		const double idle = hundredths / 100.0;
		ASSERT_EQ(tenths(idle), printf_tenths(idle)) << hundredths << " cW";
	}
}

// `host_result` is what the recorded callback answers, `result` what the publishing returns.
// `handed` lists the values given to the host; empty means that it was not called.
struct BudgetCase {
	const char *name;
	int idle_valid;
	double idle, received;
	int host_result;
	int result;
	std::vector<double> handed;
	Log log;
};

using test::PrintTo;

class Budget : public test::PluginTest, public ::testing::WithParamInterface<BudgetCase> {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		const BudgetCase &c = GetParam();
		// The state is filled directly, without plugin_init, so each case controls the idle power
		// and the host's answer alone.
		g_state.budget.set_extra_power_cb = HostRecorder::set_extra_power;
		g_state.budget.idle_power_valid = c.idle_valid;
		g_state.budget.idle_power = c.idle;
		HostRecorder::extra_power_result = c.host_result;
	}
};

class FirstBudget : public Budget {};

TEST_P(FirstBudget, HandsTheHostWhatExceedsIdle)
{
	const BudgetCase &c = GetParam();
	EXPECT_EQ(poe::budget::publish_first_budget(c.received), c.result);
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(test::captured_log(), c.log);
}

// The result is 0 only when the host was asked and refused. "ZeroBudget" and "NaNBudget" have a
// host that would refuse, yet give 1 with nothing handed over: a budget not above 0 never reaches
// it. Without a valid idle power it is not called either.
INSTANTIATE_TEST_SUITE_P(
	Cases, FirstBudget,
	::testing::Values(
		BudgetCase{"Class4Over5WIdle", 1, 5.0, 25.5, 1, 1, {20.5}, {}},
		BudgetCase{"Class2Below10WIdle", 1, 10.0, 6.5, 1, 1, {0.0}, {}},
		BudgetCase{"ThirteenWattsBelow20WIdle", 1, 20.0, 13.0, 1, 1, {0.0}, {}},
		BudgetCase{"HostRefuses", 1, 5.0, 25.5, 0, 0, {20.5},
			   {{3, "Failed to set extra power"}}},
		BudgetCase{"NoIdlePower", 0, 0.0, 25.5, 1, 1, {}, {}},
		BudgetCase{"NothingDetected", 1, 5.0, -1.0, 1, 1, {}, {}},
		BudgetCase{"ZeroBudget", 1, 5.0, 0.0, 0, 1, {}, {}},
		BudgetCase{"NaNBudget", 1, 5.0, NAN, 0, 1, {}, {}}));

// One allocation published: the changed-value rule, the idle-power gate, the
// attribute when open, and what each refusal logs.
enum class Attribute { Open, Closed };

// `last` is the value published before and `last_after` the one remembered afterwards; a `watts`
// equal to `last` must have no effect at all.
struct PublicationCase {
	const char *name;
	poe::budget::AllocationFrom from;
	int idle_valid;
	Attribute attribute;
	int host_result;
	double last, watts;
	std::vector<double> handed;
	const char *text;  // the attribute afterwards
	Log log;
	double last_after;
};

class Publication : public test::PluginTest,
		    public ::testing::WithParamInterface<PublicationCase> {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		const PublicationCase &c = GetParam();
		g_state.budget.set_extra_power_cb = HostRecorder::set_extra_power;
		g_state.budget.idle_power_valid = c.idle_valid;
		// An idle power that is not valid is stored as 0, as read_configuration does for an absent
		// key.
		g_state.budget.idle_power = c.idle_valid ? 5.0 : 0.0;
		g_state.budget.last_published_power = c.last;
		g_state.answers.received_power = 13.0;  // the allocation travels as the argument
		HostRecorder::extra_power_result = c.host_result;
		// Created in the closed cases too, so that the test can check that it stayed empty.
		allowed_ = dir_.write("power_allowed", "");
		if (c.attribute == Attribute::Open) {
			// "r+" neither creates nor truncates, so any text found later was written by the
			// publication.
			g_state.budget.power_allowed_file = std::fopen(allowed_.c_str(), "r+");
			ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
		}
	}

	std::string allowed_;
};

TEST_P(Publication, HandsOnAChangedAllocation)
{
	const PublicationCase &c = GetParam();
	EXPECT_TRUE(poe::budget::publish_allocation(c.watts, c.from))
		<< "the host did not end the plugin";
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(test::read_file(allowed_), c.text);
	EXPECT_EQ(test::captured_log(), c.log);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, c.last_after);
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, 13.0) << "the state stays";
}

using poe::budget::AllocationFrom;
constexpr AllocationFrom kSignal = AllocationFrom::Signal;
constexpr AllocationFrom kExchange = AllocationFrom::Exchange;
const LogLine kSignal20{7, "Power signal received with 20.0 W allocated, idle power 5.0 W"};

INSTANTIATE_TEST_SUITE_P(
	Cases, Publication,
	::testing::Values(
		PublicationCase{"FromASignal", kSignal, 1, Attribute::Open, 1, 0.0, 20.0, {15.0},
				"20000", {kSignal20}, 20.0},
		PublicationCase{"FromAnExchangeLogsNothing", kExchange, 1, Attribute::Open, 1, 0.0,
				20.0, {15.0}, "20000", {}, 20.0},
		PublicationCase{"UnchangedFromASignal", kSignal, 1, Attribute::Open, 1, 20.0, 20.0,
				{}, "", {}, 20.0},
		PublicationCase{"UnchangedFromAnExchange", kExchange, 1, Attribute::Open, 1, 25.5,
				25.5, {}, "", {}, 25.5},
		PublicationCase{"AtIdle", kExchange, 1, Attribute::Open, 1, 20.0, 5.0, {0.0}, "5000",
				{}, 5.0},
		PublicationCase{"WithoutIdlePowerOnlyTheValue", kSignal, 0, Attribute::Open, 1, 0.0,
				20.0, {}, "",
				{{7, "Power signal received with 20.0 W allocated, idle power 0.0 W"}},
				20.0},
		PublicationCase{"WithoutTheAttributeOnlyTheHost", kExchange, 1, Attribute::Closed, 1,
				0.0, 20.0, {15.0}, "", {}, 20.0},
		PublicationCase{"HostRefuses", kSignal, 1, Attribute::Open, 0, 0.0, 20.0, {15.0},
				"20000",
				{kSignal20, {3, "Failed to set extra power 20.0W, idle 5.0W"}}, 20.0},
		PublicationCase{"OutOfRange", kExchange, 1, Attribute::Open, 1, 0.0, 25.6, {20.6}, "",
				{{3, "update_power_allowed Invalid power value 25.6W"}}, 25.6},
		PublicationCase{"OutOfRangeWithoutTheAttribute", kExchange, 1, Attribute::Closed, 1,
				0.0, 25.6, {20.6}, "", {}, 25.6}),
	test::case_name);

// The idle power's text follows a changed idle power.
class PublicationIdleText : public test::PluginTest {};

TEST_F(PublicationIdleText, FollowsTheIdlePower)
{
	// Keeps the host and the attribute out of it, so the level-7 lines are all there is to
	// compare.
	g_state.budget.idle_power_valid = 0;
	Log expected;
	// The order matters. Each allocation differs from the one before, or nothing would be logged.
	// 4.55 comes twice, so a text kept from the first step may serve the second, and 5.0 must then
	// replace it. -0.0 and 0.0 compare equal but print differently, so a kept text may not be
	// reused on equality alone.
	static const struct {
		double idle, watts;
		const char *text;
	} steps[] = {
		{4.55, 20.0, "Power signal received with 20.0 W allocated, idle power 4.5 W"},
		{4.55, 20.1, "Power signal received with 20.1 W allocated, idle power 4.5 W"},
		{5.0, -0.5, "Power signal received with -0.5 W allocated, idle power 5.0 W"},
		{-0.0, 0.0, "Power signal received with 0.0 W allocated, idle power -0.0 W"},
		{0.0, 3.0, "Power signal received with 3.0 W allocated, idle power 0.0 W"},
	};
	for (const auto &step : steps) {
		g_state.budget.idle_power = step.idle;
		EXPECT_TRUE(poe::budget::publish_allocation(step.watts, poe::budget::AllocationFrom::Signal));
		expected.push_back({7, step.text});
	}
	EXPECT_EQ(test::captured_log(), expected);
}

// A host that ends the plugin from inside set_extra_power_cb: nothing more
// is done, and the value does not count as published.
class PublicationExit : public test::PluginTest {};

TEST_F(PublicationExit, StopsAtTheHostsCallback)
{
	const std::string allowed = dir_.write("power_allowed", "");
	g_state.budget.power_allowed_file = std::fopen(allowed.c_str(), "r+");
	ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
	g_state.budget.idle_power_valid = 1;
	g_state.budget.idle_power = 5.0;
	// Static because the callback is a plain function pointer, so its lambda can capture nothing;
	// set to 0 separately for repeated runs in one process.
	static int calls = 0;
	calls = 0;
	g_state.budget.set_extra_power_cb = [](double) {
		++calls;
		// Runs release_held while publish_allocation is still waiting for the callback, so the
		// stream is gone when it resumes.
		plugin_exit();
		return 1;
	};
	// False tells the caller that the plugin has ended, although the callback itself answered 1.
	EXPECT_FALSE(poe::budget::publish_allocation(20.0, poe::budget::AllocationFrom::Exchange));
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr) << "closed by plugin_exit";
	EXPECT_EQ(test::read_file(allowed), "");
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, 0.0);
	EXPECT_TRUE(test::captured_log().empty());
}


// The last step of every allocation the link takes: the host told, then the
// value it is handed, when there is one, published; a host that ends the
// plugin from the notice is called no more.
class Announcement : public test::PluginTest {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		g_state.budget.idle_power_valid = 1;
		g_state.budget.idle_power = 5.0;
		g_state.budget.set_extra_power_cb = [](double watts) {
			// Both callbacks write to one list, so the comparison checks their order as well as
			// their calls.
			calls_.push_back("extra " + std::to_string(static_cast<int>(watts)));
			return 1;
		};
	}

	static inline std::vector<std::string> calls_;
};

TEST_F(Announcement, TellsTheHostThenPublishesWhatItIsHanded)
{
	// 20 W less the 5 W idle gives "extra 15". Without a value the host only gets the notice. When
	// the notice ends the plugin, the 20 W are neither handed over nor written.
	static const struct {
		const char *name;
		std::optional<double> published;
		bool exit_on_notice;
		bool result;
		std::vector<std::string> calls;
		const char *attribute;
	} cases[] = {
		{"an allocation", 20.0, false, true, {"changed", "extra 15"}, "20000"},
		{"none: an exchange that did not accept", std::nullopt, false, true, {"changed"}, ""},
		{"plugin_exit from the notice", 20.0, true, false, {"changed"}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		calls_.clear();
		// The cases share one fixture: with 20 W still remembered from an earlier case, the same
		// allocation would count as unchanged.
		g_state.budget.last_published_power = 0.0;
		const std::string allowed = dir_.write("power_allowed", "");
		// Closes the stream of the case before, which would be lost when the pointer is
		// overwritten.
		poe::budget::close_power_allowed();
		g_state.budget.power_allowed_file = std::fopen(allowed.c_str(), "r+");
		ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
		// The choice is made here because a callback without captures cannot look at `c`.
		g_state.budget.power_changed_cb = c.exit_on_notice ? [] {
			calls_.push_back("changed");
			plugin_exit();
		} : [] { calls_.push_back("changed"); };
		EXPECT_EQ(poe::budget::announce_allocation(c.published, AllocationFrom::Exchange),
			  c.result);
		EXPECT_EQ(calls_, c.calls);
		EXPECT_EQ(test::read_file(allowed), c.attribute);
		// The value is remembered only if there was one and the plugin is still running; otherwise
		// the 0 set above remains.
		EXPECT_DOUBLE_EQ(g_state.budget.last_published_power,
				 c.result && c.published ? *c.published : 0.0);
	}
}

}  // namespace
