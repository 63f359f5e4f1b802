// The allowed-power attribute: its format from tables, reading it back after
// a four-pin class, and writing it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "budget/allowed_power.h"
#include "core/state.h"
#include "named_case.h"
#include "plugin_fixture.h"

namespace {

using poe::core::g_state;
using test::LogLine;
using Log = std::vector<LogLine>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(AllowedMilliwatts, TextWithoutDigitsGivesZero)
{
	// The length is passed along, so a NUL byte is data that ends the number: five bytes with NUL
	// after "12" give 12. The literal is split there because "\034" would be read as one octal
	// escape.
	static const struct {
		std::string bytes;
		int expected;
	} cases[] = {
		{"25500", 25500}, {" 13000\n", 13000}, {"-5000", -5000}, {"abc", 0},
		{"", 0},          {"+", 0},            {std::string("12\0" "34", 5), 12},
	};
	for (const auto &c : cases)
		EXPECT_EQ(poe::budget::allowed_milliwatts(c.bytes.data(), c.bytes.size()), c.expected)
			<< '"' << c.bytes << '"';
}

TEST(AllowedPowerFormat, RangeIncludesBothEnds)
{
	// The next double above 25.5 is already out, so the limit has no tolerance. -0.0 compares
	// equal to 0 and is in.
	struct {
		double watts;
		bool valid;
	} const cases[] = {{0.0, true},   {-0.0, true},  {25.5, true}, {12.9, true},
			   {25.6, false}, {-0.1, false}, {std::nextafter(25.5, 26.0), false},
			   {kNaN, false}, {kInf, false}};
	for (const auto &c : cases)
		EXPECT_EQ(poe::budget::allowed_power_in_range(c.watts), c.valid) << c.watts;
}

TEST(AllowedPowerFormat, MilliwattTextFitsTheBuffer)
{
	// Fractions of a milliwatt are cut off, not rounded: 0.0019 W is 1.9 mW and gives "1", 25.4999
	// W gives "25499".
	struct {
		double watts;
		const char *text;
	} const cases[] = {{25.5, "25500"}, {0.0, "0"},     {12.9, "12900"},
			   {0.0005, "0"},   {0.0019, "1"},  {25.4999, "25499"}};
	for (const auto &c : cases) {
		char text[poe::budget::kAllowedPowerTextSize];
		const int length = poe::budget::allowed_power_text(poe::budget::milliwatts(c.watts), text);
		EXPECT_STREQ(text, c.text) << c.watts;
		EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.watts;
	}
	char text[poe::budget::kAllowedPowerTextSize];
	// Six characters are the most that is taken, the sign included: -99999 fits and -100000 does
	// not. A text that does not fit gives length 0.
	EXPECT_EQ(poe::budget::allowed_power_text(999999, text), 6);
	EXPECT_EQ(poe::budget::allowed_power_text(-99999, text), 6);
	EXPECT_EQ(poe::budget::allowed_power_text(1000000, text), 0) << "seven characters do not fit";
	EXPECT_EQ(poe::budget::allowed_power_text(-100000, text), 0);
}

class AllowedPower : public test::PluginTest {
protected:
	// The stream as the configuration leaves it for a sysfs attribute: open
	// "w+" at its start, with the driver's value readable.
	void attribute_holds(const std::string &bytes)
	{
		// A failed ASSERT returns from this helper only, so the tests call it inside
		// ASSERT_NO_FATAL_FAILURE to stop as well.
		g_state.budget.power_allowed_file = std::tmpfile();
		ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
		ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), g_state.budget.power_allowed_file),
			  bytes.size());
		// A stream open for both directions must be repositioned between a write and a read; this
		// also puts the reader at the first byte.
		std::rewind(g_state.budget.power_allowed_file);
	}
};

// `before` and `after` are the received power around the read; `message` is the one line it logs.
struct ReadCase {
	const char *name;
	std::string bytes;
	double before, after;
	const char *message;
};

using test::PrintTo;

class AllowedPowerRead : public AllowedPower, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(AllowedPowerRead, CanRaiseTheDecodedPowerNeverLowerIt)
{
	const ReadCase &c = GetParam();
	ASSERT_NO_FATAL_FAILURE(attribute_holds(c.bytes));
	g_state.answers.received_power = c.before;
	poe::budget::read_power_allowed();
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, c.after);
	// The value read is logged at level 7 whether or not it raised the power.
	EXPECT_EQ(test::captured_log(), (Log{{7, c.message}}));
}

// The attribute holds milliwatts. "12345678" is cut to 1234567, hence 1234.567 W; in "  +1300000"
// the blanks and the sign use up three of the seven bytes, leaving 1300, or 1.30 W. "51001" raises
// 51.0 by one milliwatt, which the two decimals of the log do not show. The NUL ends the number at
// 40, or 0.04 W.
INSTANTIATE_TEST_SUITE_P(
	Values, AllowedPowerRead,
	::testing::Values(
		ReadCase{"Raises", "30000", 25.5, 30.0, "read_power_allowed read from sysfs 30.00W"},
		ReadCase{"NeverLowers", "20000", 25.5, 25.5,
			 "read_power_allowed read from sysfs 20.00W"},
		ReadCase{"Equal", "25500", 25.5, 25.5, "read_power_allowed read from sysfs 25.50W"},
		ReadCase{"Milliwatt", "51001", 51.0, 51.001,
			 "read_power_allowed read from sysfs 51.00W"},
		ReadCase{"WhiteSpace", "\n 71000\n", 51.0, 71.0,
			 "read_power_allowed read from sysfs 71.00W"},
		ReadCase{"NoDigits", "abc", 13.0, 13.0, "read_power_allowed read from sysfs 0.00W"},
		ReadCase{"Negative", "-30000", 13.0, 13.0,
			 "read_power_allowed read from sysfs -30.00W"},
		// Only the first seven bytes are parsed.
		ReadCase{"EightDigits", "12345678", 13.0, 1234.567,
			 "read_power_allowed read from sysfs 1234.57W"},
		ReadCase{"SignAfterBlanks", "  +1300000", 13.0, 13.0,
			 "read_power_allowed read from sysfs 1.30W"},
		ReadCase{"NulByte", std::string("40\0" "000", 6), 13.0, 13.0,
			 "read_power_allowed read from sysfs 0.04W"}));

// No bytes at all is a failed read, logged at level 3, unlike "abc" above, which reads as 0 W. The
// power stays as it was in both.
TEST_F(AllowedPower, EmptyFileIsReported)
{
	ASSERT_NO_FATAL_FAILURE(attribute_holds(""));
	g_state.answers.received_power = 25.5;
	poe::budget::read_power_allowed();
	EXPECT_EQ(g_state.answers.received_power, 25.5);
	EXPECT_EQ(test::captured_log(), (Log{{3, "read_power_allowed Failed to read power value"}}));
}

// A null stream means no attribute is configured, so the read is skipped without a log line.
TEST_F(AllowedPower, NoStreamNoRead)
{
	g_state.answers.received_power = 13.0;
	poe::budget::read_power_allowed();
	EXPECT_EQ(g_state.answers.received_power, 13.0);
	EXPECT_TRUE(test::captured_log().empty());
}

// Writing: to a file that takes it, or to /dev/full, which refuses every
// write, buffered as the configuration opens it or unbuffered.
struct WriteCase {
	const char *name;
	bool refusing;
	bool unbuffered;
	double watts;
	const char *text;   // the file afterwards, when it takes writes
	const char *error;  // the level-3 message, "%p" for the stream; or null
};

class AllowedPowerWrite : public AllowedPower, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(AllowedPowerWrite, ReportsWhatTheAttributeRefuses)
{
	const WriteCase &c = GetParam();
	// Opening /dev/full succeeds and each write to it fails for lack of space, so the stream is
	// valid in the refusing cases too.
	const std::string path = c.refusing ? "/dev/full" : dir_.write("power_allowed", "");
	poe::budget::open_power_allowed(path.c_str());
	FILE *stream = g_state.budget.power_allowed_file;
	ASSERT_NE(stream, nullptr);
	// Without a buffer the refusal comes at the write itself; with one the text is taken first and
	// the refusal comes at the flush. Both ways have to be noticed.
	if (c.unbuffered)
		std::setvbuf(stream, nullptr, _IONBF, 0);

	poe::budget::update_power_allowed(c.watts);
	Log expected;
	if (c.error) {
		// The message contains the stream's address, known only at run time, so the expected line
		// is formatted here.
		g_autofree char *line = g_strdup_printf(c.error, static_cast<void *>(stream));
		expected.push_back({3, line});
	}
	EXPECT_EQ(test::captured_log(), expected);
	if (!c.refusing) {
		// The stream is still open, so the text is found in the file only if the update flushed
		// it.
		EXPECT_EQ(test::read_file(path), c.text) << "flushed";
	}
}

// Both refusals report 0 written against the five characters of "20000" or "25500". 25.6 W goes to
// the refusing file as well, yet logs only the range message, which shows that no write was tried.
INSTANTIATE_TEST_SUITE_P(
	Cases, AllowedPowerWrite,
	::testing::Values(
		WriteCase{"Taken", false, false, 20.0, "20000", nullptr},
		WriteCase{"TakenUnbuffered", false, true, 0.0, "0", nullptr},
		WriteCase{"RefusedAtTheFlush", true, false, 20.0, "",
			  "update_power_allowed write to sysfs fd=%p 20000mW, failed (0 != 5)"},
		WriteCase{"RefusedAtTheWrite", true, true, 25.5, "",
			  "update_power_allowed write to sysfs fd=%p 25500mW, failed (0 != 5)"},
		WriteCase{"OutOfRangeIsNotTried", true, false, 25.6, "",
			  "update_power_allowed Invalid power value 25.6W"}));

}  // namespace
