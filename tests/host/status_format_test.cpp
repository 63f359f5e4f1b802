// The host's event texts, from tables of snapshots and strings.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "status_format.h"

namespace {

using host::StatusSnapshot;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatWatts, ShortestTextThatReadsBackWithAPointOrExponent)
{
	// The shorter form is chosen before any ".0" is added: 100000 has six characters against five
	// in 1e+05, so the exponent wins; 0.001 and 1e-03 tie at five, so fixed stays. 2^53 + 1 has no
	// double of its own: the literal is already 2^53 when the function gets it, hence the 2 at the
	// end.
	const struct {
		double watts;
		const char *text;
	} cases[] = {
		{13.0, "13.0"},   {25.5, "25.5"},     {12.95, "12.95"}, {-1.0, "-1.0"},
		{0.0, "0.0"},     {-0.0, "-0.0"},     {0.1, "0.1"},     {1e21, "1e+21"},
		{1e-7, "1e-07"},  {kNan, "nan"},      {kInf, "inf"},    {-kInf, "-inf"},
		{20.25, "20.25"}, {0.1 + 0.2, "0.30000000000000004"},
		// Fixed or scientific, whichever is shorter; fixed on a tie.
		{1200.0, "1200.0"}, {1e5, "1e+05"},     {0.001, "0.001"}, {1e-4, "1e-04"},
		{123456789.0, "123456789.0"},           {1.5e300, "1.5e+300"},
		{5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
		{-2.5e-5, "-2.5e-05"},                   {9007199254740993.0, "9007199254740992.0"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::format_watts(c.watts), c.text) << c.watts;
}

#if defined(__cpp_lib_to_chars)
// Where the library has it, the same text as std::to_chars for doubles of
// every magnitude and for short decimals, as the host printed them before.
TEST(FormatWatts, SameAsToChars)
{
	// std::to_chars writes 13.0 as 13, so the point is added where the text has neither a point
	// nor an exponent. "inf" and "nan" would get one too, so this holds for finite values alone.
	const auto expected = [](double value) {
		char buffer[64];
		const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
		std::string text(buffer, result.ptr);
		return text.find_first_of(".e") == std::string::npos ? text + ".0" : text;
	};
	// A fixed seed, so that a failure comes back on the next run.
	std::mt19937_64 random(20);
	// Without arguments the range is 0 to the largest 64-bit value, so any bit pattern can come
	// up. Random bits spread the exponents evenly and reach tiny and huge values alike.
	std::uniform_int_distribution<std::uint64_t> bits;
	for (int i = 0; i < 5000; ++i) {
		const std::uint64_t raw = bits(random);
		double value;
		std::memcpy(&value, &raw, sizeof value);
		// Patterns whose exponent bits are all ones are infinities or NaNs, about 1 in 2048; they
		// are skipped.
		if (std::isfinite(value)) {
			ASSERT_EQ(host::format_watts(value), expected(value));
		}
	}
	// Values of the size the host prints, such as 255 / 10.0 = 25.5, with eighths that are exact
	// in binary beside tenths that mostly are not.
	for (int i = -1000; i <= 1000; ++i)
		for (const double value : {i / 10.0, i / 100.0, i / 8.0, i * 1e3, i * 1e-5})
			ASSERT_EQ(host::format_watts(value), expected(value));
}
#endif

TEST(QuoteText, EscapesWhatJsonRequiresAndReplacesBrokenUtf8)
{
	const struct {
		// A std::string with its length given, since a plain literal would end at the NUL and lose
		// "end".
		std::string text;
		const char *quoted;
	} cases[] = {
		{"", R"("")"},
		{"Heater off", R"("Heater off")"},
		{"say \"hi\"", R"("say \"hi\"")"},
		{"a\\b", R"("a\\b")"},
		{"line\nnext\ttab\rcr\bbs\ffeed", R"("line\nnext\ttab\rcr\bbs\ffeed")"},
		{std::string("nul\0end", 7), R"("nul\u0000end")"},
		{"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
		{"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
		{"bad \xff byte", R"("bad \ufffd byte")"},
		{"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
		{"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
		{"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
		{"semi;colon", R"("semi;colon")"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::quote_text(c.text), c.quoted) << c.text;
}

struct StatusCase {
	const char *name;
	// Filled by position: current, hardware and LLDP class, requested and received power, status,
	// shortfall, extra power, history count. The three classes are neighbours of one type, so
	// swapping them would still compile.
	StatusSnapshot snapshot;
	const char *line;
	const char *json;
};

// The two forms differ where a value is missing: no extra power is "none" in the line and null in
// the JSON, and a NaN request is "nanW" against null, as JSON has no such number. An extra power
// of 0.0 is a value and is printed as one.
const StatusCase kStatusCases[] = {
	{"loaded, nothing known",
	 {},
	 "change class=-1 hw=-1 lldp=-1 requested=0.0W received=0.0W status=0 shortfall=\"\""
	 " extra=none history=0",
	 R"({"event":"change","current_class":-1,"hw_class":-1,"lldp_class":-1,)"
	 R"("requested_power":0.0,"received_power":0.0,"power_status":0,"shortfall":"",)"
	 R"("extra_power":null,"negotiation_counter":0})"},
	{"hardware class 3 with a shortfall",
	 {3, 3, -1, 25.5, 13.0, 2, "Class 3 power only", 8.5, 0},
	 "change class=3 hw=3 lldp=-1 requested=25.5W received=13.0W status=2"
	 " shortfall=\"Class 3 power only\" extra=8.5W history=0",
	 R"({"event":"change","current_class":3,"hw_class":3,"lldp_class":-1,)"
	 R"("requested_power":25.5,"received_power":13.0,"power_status":2,)"
	 R"("shortfall":"Class 3 power only","extra_power":8.5,"negotiation_counter":0})"},
	{"LLDP class 4, history kept",
	 {4, 3, 4, 25.5, 25.5, 0, "", 21.0, 41},
	 "change class=4 hw=3 lldp=4 requested=25.5W received=25.5W status=0 shortfall=\"\""
	 " extra=21.0W history=41",
	 R"({"event":"change","current_class":4,"hw_class":3,"lldp_class":4,)"
	 R"("requested_power":25.5,"received_power":25.5,"power_status":0,"shortfall":"",)"
	 R"("extra_power":21.0,"negotiation_counter":41})"},
	{"no request, no budget",
	 {-1, -1, -1, -1.0, -1.0, 0, "", std::nullopt, 3},
	 "change class=-1 hw=-1 lldp=-1 requested=-1.0W received=-1.0W status=0 shortfall=\"\""
	 " extra=none history=3",
	 R"({"event":"change","current_class":-1,"hw_class":-1,"lldp_class":-1,)"
	 R"("requested_power":-1.0,"received_power":-1.0,"power_status":0,"shortfall":"",)"
	 R"("extra_power":null,"negotiation_counter":3})"},
	{"a request that is not a number",
	 {4, 4, -1, kNan, 25.5, 0, "", 0.0, 0},
	 "change class=4 hw=4 lldp=-1 requested=nanW received=25.5W status=0 shortfall=\"\""
	 " extra=0.0W history=0",
	 R"({"event":"change","current_class":4,"hw_class":4,"lldp_class":-1,)"
	 R"("requested_power":null,"received_power":25.5,"power_status":0,"shortfall":"",)"
	 R"("extra_power":0.0,"negotiation_counter":0})"},
	{"a message with quotes and a newline",
	 {3, 3, 3, 51.0, 20.0, 1, "PTZ \"off\"\nsee manual", 15.5, 2},
	 "change class=3 hw=3 lldp=3 requested=51.0W received=20.0W status=1"
	 " shortfall=\"PTZ \\\"off\\\"\\nsee manual\" extra=15.5W history=2",
	 R"({"event":"change","current_class":3,"hw_class":3,"lldp_class":3,)"
	 R"("requested_power":51.0,"received_power":20.0,"power_status":1,)"
	 R"("shortfall":"PTZ \"off\"\nsee manual","extra_power":15.5,"negotiation_counter":2})"},
};

TEST(StatusText, OneLineAndOneJsonObjectPerSnapshot)
{
	for (const StatusCase &c : kStatusCases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(host::status_line("change", c.snapshot), c.line);
		EXPECT_EQ(host::status_json("change", c.snapshot), c.json);
	}
}

TEST(StatusText, TheEventNamesTheLine)
{
	// Taken by position: the LLDP class 4 row. A row added before it changes which snapshot this
	// test sees.
	const StatusSnapshot s = kStatusCases[2].snapshot;
	// Only the start is compared; the rest of the line is covered by the test above.
	EXPECT_EQ(host::status_line("start", s).rfind("start class=4 ", 0), 0u);
	EXPECT_EQ(host::status_json("start", s).rfind(R"({"event":"start",)", 0), 0u);
}

TEST(BudgetText, TheExtraPowerHandedOver)
{
	// The budget events take a plain number, so there is no "none" here; 0.0 is a budget like any
	// other, and NaN again splits into nan and null.
	const struct {
		double watts;
		const char *line;
		const char *json;
	} cases[] = {
		{8.5, "budget extra=8.5W", R"({"event":"budget","extra_power":8.5})"},
		{0.0, "budget extra=0.0W", R"({"event":"budget","extra_power":0.0})"},
		{21.0, "budget extra=21.0W", R"({"event":"budget","extra_power":21.0})"},
		{kNan, "budget extra=nanW", R"({"event":"budget","extra_power":null})"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(host::budget_line(c.watts), c.line);
		EXPECT_EQ(host::budget_json(c.watts), c.json);
	}
}

TEST(EventText, TheLinkAReloadAndIdle)
{
	// These events carry no snapshot. Only the reload has a detail, its cause, which is bare in
	// the line and a quoted string in the JSON.
	const struct {
		const char *name;
		std::string line;
		std::string json;
		const char *expected_line;
		const char *expected_json;
	} cases[] = {
		{"link", host::link_line(), host::link_json(), "link", R"({"event":"link"})"},
		{"reload on SIGHUP", host::reload_line("SIGHUP"), host::reload_json("SIGHUP"),
		 "reload cause=SIGHUP", R"({"event":"reload","cause":"SIGHUP"})"},
		{"idle after a reload", host::idle_line(), host::idle_json(), "idle",
		 R"({"event":"idle"})"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.line, c.expected_line);
		EXPECT_EQ(c.json, c.expected_json);
	}
}

}  // namespace
