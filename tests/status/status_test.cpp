#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/state.h"
#include "named_case.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "status/shortfall_table.h"
#include "status/status_rules.h"

namespace {

using poe::core::g_state;

constexpr double kNaN = NAN;

struct StatusCase {
	double received, requested, lldp_requested;
	int expected;
};

TEST(PowerStatusCode, FollowsTheThreeRules)
{
	// Neighbouring rows pin the bounds: 20.0 of 51.0 gives 2 when LLDP asked for 25.5 but 1 when
	// it asked for 20.0, so meeting the LLDP figure exactly is enough.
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
		EXPECT_EQ(poe::status::power_status_code(c.received, c.requested, c.lldp_requested),
			  c.expected)
			<< "received " << c.received << " requested " << c.requested << " lldp "
			<< c.lldp_requested;
}

// A table as the configuration reader leaves it, null-terminated, and its
// entries as start-up parses them.
struct Table {
	explicit Table(const std::vector<const char *> &texts)
	{
		for (const char *text : texts)
			entries.push_back(const_cast<char *>(text));
		// The end mark counts in entries.size(), so searches over entries stop at end() - 1 and
		// never hand a null to strcmp or strchr.
		entries.push_back(nullptr);
		parsed = poe::status::parse_shortfall_table(entries.data());
	}
	~Table() { g_free(parsed); }
	// A copy would share `parsed`, and both destructors would free it.
	Table(const Table &) = delete;
	Table &operator=(const Table &) = delete;
	std::vector<char *> entries;
	poe::status::ShortfallEntry *parsed;
};

TEST(ShortfallTable, KeepsTheChoosableEntriesInOrder)
{
	// Ten texts go in and five come out. Letters before the semicolon do not drop an entry, they
	// read as 0; an empty, negative or NaN number does.
	const Table table({"13;Class three", "5;abc", ";long message", "nosemicolon",
			   "-1;long message", "nan;long message", "0x10;hex sixteen",
			   " 2.5e1W;with a unit", "abc;zero watts", "1;a;b;c"});
	struct Kept {
		double max_power;
		const char *text;  // whose message it is
	};
	// The order is that of the input, not of the powers: 13, 16, 25, 0, 1.
	const Kept kept[] = {
		{13.0, "13;Class three"}, {16.0, "0x10;hex sixteen"},
		{25.0, " 2.5e1W;with a unit"}, {0.0, "abc;zero watts"}, {1.0, "1;a;b;c"},
	};
	const poe::status::ShortfallEntry *entry = table.parsed;
	for (const Kept &k : kept) {
		// A null message is the end mark, so the test has to stop here: another ++entry would
		// leave the parsed array.
		ASSERT_NE(entry->message, nullptr) << "ends before " << k.text;
		EXPECT_EQ(entry->max_power, k.max_power) << k.text;
		// Equal literals need not share an address, so the stored pointer is looked up by content
		// and the expected address derived from it.
		const auto text = std::find_if(table.entries.begin(), table.entries.end() - 1,
					       [&](const char *t) { return std::strcmp(t, k.text) == 0; });
		ASSERT_NE(text, table.entries.end() - 1);
		EXPECT_EQ(entry->message, std::strchr(*text, ';') + 1)
			<< "points into the stored text";
		++entry;
	}
	EXPECT_EQ(entry->message, nullptr) << "no more entries";
}

TEST(ShortfallTable, NullForNoTableAndEmptyForNothingChoosable)
{
	EXPECT_EQ(poe::status::parse_shortfall_table(nullptr), nullptr);
	// Both texts are dropped, which leaves an array with just its end mark, distinct from the null
	// for no table.
	const Table none({"x", "5;abc"});
	ASSERT_NE(none.parsed, nullptr);
	EXPECT_EQ(none.parsed->message, nullptr);
}

struct ShortfallCase {
	const char *name;
	std::vector<const char *> entries;  // the table
	double received, requested;
	const char *message;
	// An empty `entries` still builds an array holding the terminator, so a null table has to be
	// asked for separately.
	bool no_table = false;  // none configured at all
};

using test::PrintTo;

class ShortfallMessage : public ::testing::TestWithParam<ShortfallCase> {};

// A message is the rest of the stored entry after its first semicolon, not
// a copy.
TEST_P(ShortfallMessage, IsTheBestEntrysTextNotAboveReceived)
{
	const ShortfallCase &c = GetParam();
	const Table table(c.entries);
	const char *message =
		poe::status::shortfall_message(c.no_table ? nullptr : table.parsed, c.received, c.requested);
	EXPECT_STREQ(message, c.message);
	// An empty expected message belongs to no entry, so there is no address to check.
	if (!*c.message)
		return;
	const auto from = std::find_if(table.entries.begin(), table.entries.end() - 1,
				       [&](const char *entry) {
					       // Entries such as "x" have no semicolon, hence the test before adding
					       // 1.
					       const char *semicolon = std::strchr(entry, ';');
					       return semicolon && std::strcmp(semicolon + 1, c.message) == 0;
				       });
	ASSERT_NE(from, table.entries.end() - 1) << "no entry holds the expected message";
	EXPECT_EQ(message, std::strchr(*from, ';') + 1) << "must point into the stored text";
}

// With 20.0 received of 51.0, 13 fits and 25.5 does not, so "Class three" is expected; at 25.5 the
// bound is inclusive and "Class four" wins. Without a shortfall even an entry at 0, which would
// fit, stays silent.
INSTANTIATE_TEST_SUITE_P(
	Cases, ShortfallMessage,
	::testing::Values(
		ShortfallCase{"GreatestNotAboveReceived",
			      {"13;Class three", "25.5;Class four"}, 20.0, 51.0, "Class three"},
		ShortfallCase{"EqualToReceived",
			      {"13;Class three", "25.5;Class four"}, 25.5, 51.0, "Class four"},
		ShortfallCase{"AllAboveReceived",
			      {"13;Class three", "25.5;Class four"}, 10.0, 51.0, ""},
		ShortfallCase{"NoShortfall", {"0;always there"}, 25.5, 25.5, ""},
		ShortfallCase{"NothingKnown", {"0;always there"}, -1.0, -1.0, ""},
		ShortfallCase{"ReceivedNaN", {"0;always there"}, kNaN, 25.5, ""},
		ShortfallCase{"NoTable", {}, 10.0, 25.5, "", true},
		ShortfallCase{"NothingChoosable", {"x", "5;abc"}, 10.0, 25.5, ""},
		ShortfallCase{"SkipsMalformedEntriesAndKeepsLooking",
			      {"5;abc", ";long message", "-1;long message", "nan;long message",
			       "4;valid one"},
			      10.0, 25.5, "valid one"},
		ShortfallCase{"TieGoesToTheFirstEntry",
			      {"10;first of two", "10;second of two"}, 12.0, 25.5, "first of two"},
		// Letters read as 0 W: the entry fits any received power below the
		// 1000 W start of the search.
		ShortfallCase{"LettersAtZero", {"abc;zero watts"}, 0.0, 2000.0, "zero watts"},
		ShortfallCase{"LettersBelowAThousand", {"abc;zero watts"}, 999.9, 2000.0,
			      "zero watts"},
		ShortfallCase{"LettersAtAThousand", {"abc;zero watts"}, 1000.0, 2000.0, ""},
		ShortfallCase{"LettersBehindAGreaterEntry", {"abc;zero watts", "5;five watts"}, 7.0,
			      25.5, "five watts"},
		// strtod's reading: hexadecimal, an exponent, leading blanks, a unit
		// after the number; infinity lies above any received power.
		ShortfallCase{"HexadecimalNumber", {"0x10;hex sixteen", "15;fifteen"}, 17.0, 25.5,
			      "hex sixteen"},
		ShortfallCase{"ExponentBlankAndUnit", {" 2e1W;twenty watts", "19;nineteen"}, 21.0,
			      25.5, "twenty watts"},
		ShortfallCase{"InfinityNeverFits", {"inf;infinite", "1;one watt"}, 20.0, 2000.0,
			      "one watt"},
		ShortfallCase{"EverythingAfterTheFirstSemicolon", {"1.5;one;two;three"}, 2.0, 25.5,
			      "one;two;three"}),
	test::case_name);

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
	g_state.answers.hw_poe_class = 3;
	EXPECT_EQ(get_current_poe_class(), 3);
	g_state.answers.sw_poe_class = 4;
	EXPECT_EQ(get_current_poe_class(), 4);
	EXPECT_EQ(get_hw_poe_class(), 3);

	const char *texts[] = {"13;Class three", nullptr};
	poe::status::keep_shortfall_table(g_strdupv(const_cast<char **>(texts)));
	g_state.answers.requested_power = 25.5;
	g_state.answers.received_power = 20.0;
	g_state.history.negotiation_counter = 7;
	EXPECT_EQ(get_requested_power(), 25.5);
	EXPECT_EQ(get_received_power(), 20.0);
	EXPECT_EQ(get_power_status(), 1);
	EXPECT_STREQ(get_power_status_string(), "Class three");
	EXPECT_EQ(get_negotiation_counter(), 7);
	poe::status::release_shortfall_table();
}

}  // namespace
