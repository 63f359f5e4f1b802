// Which budgets the host applies: the hardware's as they come, an LLDP
// allocation only within what the allowed-power attribute takes.
#include <limits>

#include <gtest/gtest.h>

#include "budget_bound.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BudgetBound, AnAllocationAppliesFromNoneTo25_5W)
{
	const struct {
		int lldp_class;
		double received;
		bool applies;
	} cases[] = {
		{4, 25.5, true},  {4, 25.6, false}, {3, 0.0, true},   {3, -0.1, false},
		{3, 12.9, true},  {4, 3276.7, false}, {4, kNan, false}, {4, kInf, false},
		{4, -kInf, false},
		// No LLDP class: the hardware's budget, 71.0 W for class 102.
		{-1, 71.0, true}, {-1, 13.0, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::budget_applies(c.lldp_class, c.received), c.applies)
			<< "class " << c.lldp_class << ", " << c.received << " W";
}

}  // namespace
