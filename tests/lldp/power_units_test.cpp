// The conversions between watts and deciwatts, from tables.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lldp/power_units.h"

namespace {

using namespace poe::lldp;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PowerUnits, RequestIsTruncatedAndClampedBeforeConversion)
{
	// Tenths are cut off, not rounded, so 12.95 W gives 129. Anything above 25.5 W, infinity
	// included, gives 255, and 0.05 W is still sent, as 0.
	struct {
		double watts;
		bool sent;
		int deciwatts;
	} const cases[] = {
		{12.95, true, 129}, {25.5, true, 255}, {25.49, true, 254}, {25.51, true, 255},
		{1e12, true, 255},  {kInf, true, 255}, {0.05, true, 0},    {0.1, true, 1},
		{13.0, true, 130},  {0.0, false, 0},   {-0.0, false, 0},   {-1.0, false, 0},
		{kNaN, false, 0},   {-kInf, false, 0},
	};
	for (const auto &c : cases) {
		// No case expects -7, so it shows whether a refused request left the output untouched.
		int deciwatts = -7;
		EXPECT_EQ(request_deciwatts(c.watts, &deciwatts), c.sent) << c.watts;
		EXPECT_EQ(deciwatts, c.sent ? c.deciwatts : -7) << c.watts;
	}
}

TEST(PowerUnits, AllocationClassChangesAtThirteenWatts)
{
	EXPECT_EQ(allocation_class(12.9), 3);
	// The largest double below 13.0 must still be class 3, so the boundary allows no rounding.
	EXPECT_EQ(allocation_class(std::nextafter(13.0, 0.0)), 3);
	EXPECT_EQ(allocation_class(13.0), 4);
	EXPECT_EQ(allocation_class(25.5), 4);
	EXPECT_EQ(allocation_class(0.0), 3);
	EXPECT_EQ(allocation_class(-1.0), 3);
}

}  // namespace
