// The extra-power rule and the budget handed to the host, at start-up and
// after an allocation change.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "detection/budget.h"
#include "frame/state.h"
#include "named_case.h"
#include "plugin_fixture.h"

namespace {

using poe::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

// Checks how received and idle power become the extra power given to the host, first as plain
// arithmetic and then through the two functions that use the host's callback. The Budget fixture
// copies one row into g_state and points the callback at HostRecorder, so each parameterized test
// makes a single call and then compares the recorded budgets and the captured log with the row. An
// empty handed list means the callback must not run, which is not the same as a call with 0.0.
TEST(ExtraPower, IsWhatExceedsIdleAndNeverNegative)
{
	static const struct {
		double received, idle, expected;
	} cases[] = {
		{25.5, 5.0, 20.5}, {6.5, 10.0, 0.0}, {13.0, 20.0, 0.0},
		{13.0, 13.0, 0.0}, {NAN, 5.0, 0.0},  {25.5, NAN, 0.0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(poe::extra_power(c.received, c.idle), c.expected)
			<< c.received << " - " << c.idle;
}

struct BudgetCase {
	const char *name;
	int idle_valid;
	double idle, received;
	// The recorder's answer, 0 being a refusal. ZeroBudget and NaNBudget set 0 and still expect
	// result 1, because the host is not called for them.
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
		// The base set-up goes first, so the row's values are the last ones written to g_state.
		PluginTest::SetUp();
		const BudgetCase &c = GetParam();
		g_state.set_extra_power_cb = HostRecorder::set_extra_power;
		g_state.idle_power_valid = c.idle_valid;
		g_state.idle_power = c.idle;
		g_state.received_power = c.received;
		HostRecorder::extra_power_result = c.host_result;
	}
};

class FirstBudget : public Budget {};

TEST_P(FirstBudget, HandsTheHostWhatExceedsIdle)
{
	const BudgetCase &c = GetParam();
	EXPECT_EQ(poe::publish_first_budget(), c.result);
	// A refused budget is recorded too: HostRefuses expects 25.5 - 5.0 = 20.5 here along with
	// result 0.
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(test::captured_log(), c.log);
}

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

// The caller has checked the idle power; the result field is unused here.
class AllocationBudget : public Budget {};

TEST_P(AllocationBudget, HandsTheExtraPowerAndLogsARefusal)
{
	const BudgetCase &c = GetParam();
	EXPECT_TRUE(poe::hand_allocation_budget()) << "the host did not end the plugin";
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(test::captured_log(), c.log);
	EXPECT_DOUBLE_EQ(g_state.received_power, c.received) << "the state stays";
}

INSTANTIATE_TEST_SUITE_P(
	Cases, AllocationBudget,
	::testing::Values(
		BudgetCase{"OverIdle", 1, 5.0, 20.0, 1, 0, {15.0}, {}},
		BudgetCase{"AtIdle", 1, 5.0, 5.0, 1, 0, {0.0}, {}},
		BudgetCase{"HostRefuses", 1, 5.0, 20.0, 0, 0, {15.0},
			   {{3, "Failed to set extra power 20.0W, idle 5.0W"}}}));

}  // namespace
