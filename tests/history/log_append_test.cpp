// negotiation_log_append: the entry, the bound, the counter and the summary.
#include <gtest/gtest.h>

#include "frame/state.h"
#include "history/log_append.h"
#include "history_fixture.h"
#include "named_case.h"

namespace {

using poe::g_state;
using poe::negotiation_log_append;
using test::Log;

class LogAppend : public test::HistoryTest {
protected:
	void SetUp() override
	{
		HistoryTest::SetUp();
		g_state.requested_power = 25.5;
		g_state.received_power = 13.0;
	}
	std::string summary(const std::string &type, const std::string &received = "13.0")
	{
		return "Requested 25.5 W, Received " + received + " W, Negotiation type: " + type;
	}
	// The stream must show the log as it is now.
	std::string read_stream()
	{
		std::string out;
		rewind(g_state.negotiation_log_file);
		for (int c; (c = std::fgetc(g_state.negotiation_log_file)) != EOF;)
			out += static_cast<char>(c);
		return out;
	}
};

TEST_F(LogAppend, FirstEntryOfAnEmptyLog)
{
	open_store("");
	EXPECT_EQ(negotiation_log_append("HW"), 1);
	EXPECT_EQ(test::read_file(log_path()), "HW\t13.0\tSat Mar  7 09:05:03 2026\n");
	EXPECT_EQ(g_state.negotiation_counter, 1);
	EXPECT_EQ(read_stream(), test::read_file(log_path()));
	EXPECT_FALSE(test::file_exists(tmp_path()));
	EXPECT_EQ(test::captured_log(), (Log{{4, summary("HW")}}));
}

// The bound, from below to above it.
struct BoundCase {
	const char *name;
	int before;
	int dropped;
};

using test::PrintTo;

class LogAppendBound : public LogAppend, public testing::WithParamInterface<BoundCase> {};

TEST_P(LogAppendBound, KeepsTheFortyNewestEarlierLines)
{
	const BoundCase &c = GetParam();
	open_store(numbered_lines(1, c.before));
	ASSERT_EQ(negotiation_log_append("SW"), 1);
	const std::string expected = numbered_lines(c.dropped + 1, c.before) + entry("SW", "13.0");
	EXPECT_EQ(test::read_file(log_path()), expected);
	EXPECT_EQ(g_state.negotiation_counter, c.before - c.dropped + 1);
	EXPECT_EQ(read_stream(), expected);
	EXPECT_EQ(test::captured_log(), (Log{{4, summary("SW")}}));
}

INSTANTIATE_TEST_SUITE_P(LogAppend, LogAppendBound,
			 testing::Values(BoundCase{"Empty", 0, 0}, BoundCase{"OneLine", 1, 0},
					 BoundCase{"ThirtyNineLines", 39, 0},
					 BoundCase{"FortyLines", 40, 0},
					 BoundCase{"FortyOneLines", 41, 1},
					 BoundCase{"FiftyLines", 50, 10}),
			 test::case_name);

TEST_F(LogAppend, FiftyAppendsFromEmptyKeepTheNewest41)
{
	open_store("");
	std::string all;
	for (int i = 1; i <= 50; ++i) {
		g_state.received_power = i;
		ASSERT_EQ(negotiation_log_append(i % 2 ? "HW" : "SW"), 1) << i;
		all += entry(i % 2 ? "HW" : "SW", std::to_string(i) + ".0");
		EXPECT_EQ(g_state.negotiation_counter, std::min(i, 41));
	}
	std::string expected;
	for (int i = 10; i <= 50; ++i)
		expected += entry(i % 2 ? "HW" : "SW", std::to_string(i) + ".0");
	EXPECT_EQ(test::read_file(log_path()), expected);
	EXPECT_TRUE(all.ends_with(expected));
}

// One unusual line among 41 while trimming. A long line is read in pieces;
// a NUL byte read from a damaged log is a byte like any other: it must not
// cut a kept line short nor hide the end of a dropped one.
struct UnusualLine {
	const char *name;
	int line;          // index among 41 lines, replaced by `text`
	std::string text;  // newline included
	bool appended;
};

std::string of_length(std::size_t length)
{
	return std::string(length - 1, 'x') + "\n";
}

std::vector<UnusualLine> unusual_lines()
{
	return {
		{"Dropped300Bytes", 1, of_length(300), true},
		{"Kept255BytesInOnePiece", 5, of_length(255), true},
		{"Kept256BytesNoNewlineInTheFirstPiece", 5, of_length(256), false},
		{"Kept300Bytes", 41, of_length(300), false},
		{"NulInADroppedLine", 1, std::string("a\0b\n", 4), true},
		{"NulInAKeptLine", 7, std::string("\0\0x\n", 4), true},
		{"NulsInAKeptLineOf255Bytes", 20,
		 std::string(100, 'z') + std::string(154, '\0') + "\n", true},
	};
}

class LogAppendTrimming : public LogAppend, public testing::WithParamInterface<UnusualLine> {};

TEST_P(LogAppendTrimming, LongLinesAndNulBytes)
{
	const UnusualLine &c = GetParam();
	std::string before;
	std::string kept;
	for (int i = 1; i <= 41; ++i) {
		const std::string line = i == c.line ? c.text : numbered_lines(i, i);
		before += line;
		if (i > 1)
			kept += line;
	}
	open_store(before);
	if (c.appended) {
		EXPECT_EQ(negotiation_log_append("SW"), 1);
		EXPECT_EQ(test::read_file(log_path()), kept + entry("SW", "13.0"));
		EXPECT_EQ(g_state.negotiation_counter, 41);
	} else {
		EXPECT_EQ(negotiation_log_append("SW"), 0);
		// No call failed: the error text is whatever errno holds.
		const Log log = test::captured_log();
		ASSERT_EQ(log.size(), 2u);
		EXPECT_EQ(log[0].level, 3);
		EXPECT_TRUE(log[0].text.starts_with("Failed to read from temporary file: "));
		EXPECT_EQ(log[1], (test::LogLine{3, "Failed to restrict log entries"}));
		EXPECT_EQ(test::read_file(log_path()), before);
		EXPECT_EQ(g_state.negotiation_counter, 41);
		EXPECT_FALSE(test::file_exists(tmp_path()));
	}
}

INSTANTIATE_TEST_SUITE_P(LogAppend, LogAppendTrimming, testing::ValuesIn(unusual_lines()),
			 test::case_name);

TEST_F(LogAppend, LongLinesBelowTheBoundAreCopiedWhole)
{
	const std::string before = "L1\n" + std::string(5000, 'y') + "\nL3\n";
	open_store(before);
	EXPECT_EQ(negotiation_log_append("HW"), 1);
	EXPECT_EQ(test::read_file(log_path()), before + entry("HW", "13.0"));
	EXPECT_EQ(g_state.negotiation_counter, 4);
}

TEST_F(LogAppend, CounterFollowsTheNewlinesWritten)
{
	// A last line without newline is still a line at start; the entry then
	// completes it, and the counter stays equal to the file's line count.
	open_store("L1\nL2");
	EXPECT_EQ(g_state.negotiation_counter, 2);
	EXPECT_EQ(negotiation_log_append("HW"), 1);
	EXPECT_EQ(g_state.negotiation_counter, test::count_lines(test::read_file(log_path())));
}

TEST_F(LogAppend, EntryOf100BytesOrMoreIsRefused)
{
	// 31 bytes besides the type: two tabs, "13.0", the time text and newline.
	open_store("L1\n");
	const std::string fits(68, 'T');
	ASSERT_EQ(negotiation_log_append(fits.c_str()), 1);
	const std::string written = test::read_file(log_path());
	EXPECT_EQ(written.size(), 3 + 99u);

	test::clear_log();
	const std::string too_long(69, 'T');
	EXPECT_EQ(negotiation_log_append(too_long.c_str()), 0);
	ASSERT_EQ(test::captured_log().size(), 1u);
	EXPECT_TRUE(test::captured_log()[0].text.starts_with("Failed to create log message: "));
	EXPECT_EQ(test::captured_log()[0].level, 3);
	EXPECT_EQ(test::read_file(log_path()), written);
	EXPECT_EQ(g_state.negotiation_counter, 2);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

TEST_F(LogAppend, PowerIsShownWithOneDecimal)
{
	open_store("");
	for (const auto &[watts, shown] : std::vector<std::pair<double, std::string>>{
		     {-1.0, "-1.0"}, {12.96, "13.0"}, {25.44, "25.4"}, {0.0, "0.0"}}) {
		g_state.received_power = watts;
		test::clear_log();
		ASSERT_EQ(negotiation_log_append("SW"), 1);
		EXPECT_TRUE(test::read_file(log_path()).ends_with(entry("SW", shown))) << shown;
		EXPECT_EQ(test::captured_log(), (Log{{4, summary("SW", shown)}}));
	}
	EXPECT_EQ(g_state.negotiation_counter, 4);
}

TEST_F(LogAppend, TwoAppendsInOneRunKeepTheirOrder)
{
	open_store("L1\n");
	ASSERT_EQ(negotiation_log_append("HW"), 1);
	g_state.received_power = 6.5;
	ASSERT_EQ(negotiation_log_append("SW"), 1);
	EXPECT_EQ(test::read_file(log_path()), "L1\n" + entry("HW", "13.0") + entry("SW", "6.5"));
	EXPECT_EQ(g_state.negotiation_counter, 3);
}

TEST_F(LogAppend, WithoutAStoreNothingIsTouched)
{
	EXPECT_EQ(negotiation_log_append("HW"), 0);
	EXPECT_FALSE(test::file_exists(store_dir()));
	EXPECT_TRUE(ops().trace().empty());
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(g_state.negotiation_counter, 0);
}

}  // namespace
