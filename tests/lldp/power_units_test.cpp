// The conversions between watts, deciwatts and milliwatts, from tables.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "lldp/power_units.h"

namespace {

using namespace poe::lldp;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PowerUnits, RequestIsTruncatedAndClampedBeforeConversion)
{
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
		int deciwatts = -7;
		EXPECT_EQ(request_deciwatts(c.watts, &deciwatts), c.sent) << c.watts;
		EXPECT_EQ(deciwatts, c.sent ? c.deciwatts : -7) << c.watts;
	}
}

TEST(PowerUnits, AllocationClassChangesAtThirteenWatts)
{
	EXPECT_EQ(allocation_class(12.9), 3);
	EXPECT_EQ(allocation_class(std::nextafter(13.0, 0.0)), 3);
	EXPECT_EQ(allocation_class(13.0), 4);
	EXPECT_EQ(allocation_class(25.5), 4);
	EXPECT_EQ(allocation_class(0.0), 3);
	EXPECT_EQ(allocation_class(-1.0), 3);
}

TEST(PowerUnits, AllowedRangeIncludesBothEnds)
{
	struct {
		double watts;
		bool valid;
	} const cases[] = {{0.0, true},   {-0.0, true},  {25.5, true}, {12.9, true},
			   {25.6, false}, {-0.1, false}, {std::nextafter(25.5, 26.0), false},
			   {kNaN, false}, {kInf, false}};
	for (const auto &c : cases)
		EXPECT_EQ(allowed_power_in_range(c.watts), c.valid) << c.watts;
}

TEST(PowerUnits, MilliwattTextFitsTheBuffer)
{
	struct {
		double watts;
		const char *text;
	} const cases[] = {{25.5, "25500"}, {0.0, "0"},     {12.9, "12900"},
			   {0.0005, "0"},   {0.0019, "1"},  {25.4999, "25499"}};
	for (const auto &c : cases) {
		char text[kAllowedPowerTextSize];
		const int length = allowed_power_text(milliwatts(c.watts), text);
		EXPECT_STREQ(text, c.text) << c.watts;
		EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.watts;
	}
	char text[kAllowedPowerTextSize];
	EXPECT_EQ(allowed_power_text(999999, text), 6);
	EXPECT_EQ(allowed_power_text(-99999, text), 6);
	EXPECT_EQ(allowed_power_text(1000000, text), 0) << "seven characters do not fit";
	EXPECT_EQ(allowed_power_text(-100000, text), 0);
}

}  // namespace
