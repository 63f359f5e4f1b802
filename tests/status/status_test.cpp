#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "frame/state.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "status/status_rules.h"

namespace {

using poe::g_state;

constexpr double kNaN = NAN;

struct StatusCase {
	double received, requested, lldp_requested;
	int expected;
};

TEST(PowerStatusCode, FollowsTheThreeRules)
{
	const StatusCase cases[] = {
		{25.5, 25.5, 0.0, 0},   // enough
		{-1.0, -1.0, 0.0, 0},   // nothing known, nothing asked
		{13.0, 25.5, 0.0, 2},   // 13.0 is not above 13.0
		{20.0, 25.5, 0.0, 1},
		{20.0, 51.0, 25.5, 2},  // below what LLDP asked for
		{20.0, 51.0, 20.0, 1},
		{13.1, 51.0, 13.1, 1},
		{-1.0, 25.5, 0.0, 2},
		{kNaN, 25.5, 0.0, 2},   // NaN compares false everywhere
		{20.0, kNaN, 0.0, 1},
		{20.0, 25.5, kNaN, 2},
	};
	for (const StatusCase &c : cases)
		EXPECT_EQ(poe::power_status_code(c.received, c.requested, c.lldp_requested),
			  c.expected)
			<< "received " << c.received << " requested " << c.requested << " lldp "
			<< c.lldp_requested;
}

struct Table {
	explicit Table(std::initializer_list<const char *> texts)
	{
		for (const char *text : texts)
			entries.push_back(const_cast<char *>(text));
		entries.push_back(nullptr);
	}
	char *const *get() const { return entries.data(); }
	std::vector<char *> entries;
};

TEST(ShortfallMessage, PicksTheGreatestMaxPowerNotAboveReceived)
{
	const Table table{"13;Class three", "25.5;Class four"};
	EXPECT_STREQ(poe::shortfall_message(table.get(), 20.0, 51.0), "Class three");
	EXPECT_STREQ(poe::shortfall_message(table.get(), 25.5, 51.0), "Class four");
	EXPECT_STREQ(poe::shortfall_message(table.get(), 10.0, 51.0), "");
}

TEST(ShortfallMessage, EmptyWithoutShortfallOrTable)
{
	const Table table{"0;always there"};
	EXPECT_STREQ(poe::shortfall_message(table.get(), 25.5, 25.5), "");
	EXPECT_STREQ(poe::shortfall_message(table.get(), -1.0, -1.0), "");
	EXPECT_STREQ(poe::shortfall_message(table.get(), kNaN, 25.5), "");
	EXPECT_STREQ(poe::shortfall_message(nullptr, 10.0, 25.5), "");
}

TEST(ShortfallMessage, SkipsMalformedEntriesAndKeepsLooking)
{
	const Table table{"5;abc", ";long message", "-1;long message", "nan;long message",
			  "4;valid one"};
	EXPECT_STREQ(poe::shortfall_message(table.get(), 10.0, 25.5), "valid one");
}

TEST(ShortfallMessage, TiesGoToTheFirstEntry)
{
	const Table table{"10;first of two", "10;second of two"};
	EXPECT_STREQ(poe::shortfall_message(table.get(), 12.0, 25.5), "first of two");
}

TEST(ShortfallMessage, LettersReadAsZeroBelowAThousandWatts)
{
	const Table table{"abc;zero watts"};
	EXPECT_STREQ(poe::shortfall_message(table.get(), 0.0, 2000.0), "zero watts");
	EXPECT_STREQ(poe::shortfall_message(table.get(), 999.9, 2000.0), "zero watts");
	EXPECT_STREQ(poe::shortfall_message(table.get(), 1000.0, 2000.0), "");
	const Table with_greater{"abc;zero watts", "5;five watts"};
	EXPECT_STREQ(poe::shortfall_message(with_greater.get(), 7.0, 25.5), "five watts");
}

TEST(ShortfallMessage, ReturnsEverythingAfterTheFirstSemicolon)
{
	const Table table{"1.5;one;two;three"};
	const char *message = poe::shortfall_message(table.get(), 2.0, 25.5);
	EXPECT_STREQ(message, "one;two;three");
	EXPECT_EQ(message, table.entries[0] + 4) << "must point into the stored text";
}

class Queries : public test::PluginTest {};

TEST_F(Queries, AnswerTheLoadValuesBeforeInit)
{
	EXPECT_EQ(get_hw_poe_class(), -1);
	EXPECT_EQ(get_sw_poe_class(), -1);
	EXPECT_EQ(get_current_poe_class(), -1);
	EXPECT_EQ(get_requested_power(), 0.0);
	EXPECT_EQ(get_received_power(), 0.0);
	EXPECT_EQ(get_power_status(), 0);
	EXPECT_STREQ(get_power_status_string(), "");
	EXPECT_EQ(get_negotiation_counter(), 0);
}

TEST_F(Queries, ReadTheState)
{
	g_state.hw_poe_class = 3;
	EXPECT_EQ(get_current_poe_class(), 3);
	g_state.sw_poe_class = 4;
	EXPECT_EQ(get_current_poe_class(), 4);
	EXPECT_EQ(get_hw_poe_class(), 3);

	char first[] = "13;Class three";
	char *table[] = {first, nullptr};
	g_state.too_little_power_table = table;
	g_state.requested_power = 25.5;
	g_state.received_power = 20.0;
	g_state.negotiation_counter = 7;
	EXPECT_EQ(get_requested_power(), 25.5);
	EXPECT_EQ(get_received_power(), 20.0);
	EXPECT_EQ(get_power_status(), 1);
	EXPECT_STREQ(get_power_status_string(), "Class three");
	EXPECT_EQ(get_negotiation_counter(), 7);
	g_state.too_little_power_table = nullptr;  // not ours to free
}

}  // namespace
