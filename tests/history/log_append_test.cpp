// negotiation_log_append: the entry, the bound, the counter and the summary.
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/state.h"
#include "history/log_append.h"
#include "history_fixture.h"
#include "named_case.h"

namespace {

using poe::core::g_state;
using poe::history::negotiation_log_append;
using test::Log;

// Fixes both powers; with the double's fixed clock, every entry and summary can be predicted to
// the byte.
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
		// Reads through the stream the store holds, not by path: a stream left on a replaced file
		// would show the old log. This moves the stream's position, which a later append has to
		// cope with.
		rewind(g_state.negotiation_log_file);
		// An int keeps EOF apart from a 0xFF byte, and NUL bytes are collected like others.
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
	// The oldest lines that must go: those beyond forty.
	int dropped;
};

using test::PrintTo;

class LogAppendBound : public LogAppend, public testing::WithParamInterface<BoundCase> {};

TEST_P(LogAppendBound, KeepsTheFortyNewestEarlierLines)
{
	const BoundCase &c = GetParam();
	open_store(numbered_lines(1, c.before));
	ASSERT_EQ(negotiation_log_append("SW"), 1);
	// For 41 lines this is L2 to L41 and the entry, so the counter is 41 - 1 + 1 = 41. For an
	// empty log the range 1 to 0 yields no lines.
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
		// Forty earlier lines and the new one make 41, where the count then stays.
		EXPECT_EQ(g_state.negotiation_counter, std::min(i, 41));
	}
	std::string expected;
	// 50 - 41 + 1 = 10 is the oldest entry left.
	for (int i = 10; i <= 50; ++i)
		expected += entry(i % 2 ? "HW" : "SW", std::to_string(i) + ".0");
	EXPECT_EQ(test::read_file(log_path()), expected);
	// Checks the expectation itself: it must be the tail of everything appended.
	EXPECT_TRUE(all.ends_with(expected));
}

// One unusual line among 41 while trimming. A long line is read in pieces;
// a NUL byte read from a damaged log is a byte like any other: it must not
// cut a kept line short nor hide the end of a dropped one. A kept line too
// long for an entry is dropped, and said so, rather than stopping every
// later append.
struct UnusualLine {
	const char *name;
	int line;          // index among 41 lines, replaced by `text`
	std::string text;  // newline included
	bool kept;
};

// The length includes the newline and must be at least 1, or the subtraction wraps.
std::string of_length(std::size_t length)
{
	return std::string(length - 1, 'x') + "\n";
}

// The limit lies between 255 bytes, newline included, and 256. Strings with a NUL are built with
// an explicit length, as a plain literal would end at the first NUL. The last case adds up to 100
// + 154 + 1 = 255 bytes.
std::vector<UnusualLine> unusual_lines()
{
	return {
		{"Dropped300Bytes", 1, of_length(300), true},
		{"Kept255BytesInOnePiece", 5, of_length(255), true},
		{"Kept256BytesNoNewlineInTheFirstPiece", 5, of_length(256), false},
		{"Kept300Bytes", 41, of_length(300), false},
		{"Kept5000Bytes", 20, of_length(5000), false},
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
		// Of 41 lines the first goes by age, and the unusual one too if it is too long.
		if (i > 1 && (i != c.line || c.kept))
			kept += line;
	}
	open_store(before);
	EXPECT_EQ(negotiation_log_append("SW"), 1);
	EXPECT_EQ(test::read_file(log_path()), kept + entry("SW", "13.0"));
	// Forty kept lines and the entry make 41. A line dropped for its length leaves 39 and the
	// entry: the oldest line is not brought back to fill the gap.
	EXPECT_EQ(g_state.negotiation_counter, c.kept ? 41 : 40);
	Log messages;
	if (!c.kept)
		messages.push_back({4, "Dropped from " + log_path() + " while trimming: a line of " +
					       std::to_string(c.text.size()) +
					       " bytes, too long for an entry"});
	// The summary comes last, after the report of the drop.
	messages.push_back({4, summary("SW")});
	EXPECT_EQ(test::captured_log(), messages);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

INSTANTIATE_TEST_SUITE_P(LogAppend, LogAppendTrimming, testing::ValuesIn(unusual_lines()),
			 test::case_name);

// A log torn at its end (a crash behind an older writer, a full disk) never
// freezes the history: the next appends all succeed, each entry on a line
// of its own, and the counter keeps to the lines.
struct TornTail {
	const char *name;
	std::string bytes;
};

const TornTail kTornTails[] = {
	{"FourKiBOfNul", std::string(4096, '\0')},
	{"FourKiBOfNulAndANewline", std::string(4096, '\0') + "\n"},
	{"HalfALine", "SW\t20"},
	{"AnEntryWithoutNewline", "SW\t20.0\tSat Mar  7 09:05:03 2026"},
	{"HundredNul", std::string(100, '\0')},
};

class LogAppendTornTail
	: public LogAppend,
	  public testing::WithParamInterface<std::tuple<TornTail, int>> {};

// Text after the last newline counts as a line, but a final newline adds no empty one: "a\nb"
// gives two lines, "a\n" one. Without a further newline, substr clamps the huge length to the end
// of the text.
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	for (std::size_t at = 0; at < text.size();) {
		const std::size_t end = text.find('\n', at);
		lines.push_back(text.substr(at, end - at));
		at = end == std::string::npos ? text.size() : end + 1;
	}
	return lines;
}

TEST_P(LogAppendTornTail, NextAppendsSucceedOnLinesOfTheirOwn)
{
	const auto &[tail, size] = GetParam();
	open_store(numbered_lines(1, size) + tail.bytes);
	// The pieces from lines_of carry no newline, so the tail must lose its own before it is
	// compared.
	const std::string tail_line = tail.bytes.ends_with('\n')
					      ? tail.bytes.substr(0, tail.bytes.size() - 1)
					      : tail.bytes;
	for (int i = 1; i <= 3; ++i) {
		g_state.received_power = i;
		ASSERT_EQ(negotiation_log_append("SW"), 1) << "append " << i;
	}

	const std::string log = test::read_file(log_path());
	ASSERT_TRUE(log.ends_with('\n'));
	EXPECT_EQ(g_state.negotiation_counter, test::count_lines(log));
	EXPECT_LE(g_state.negotiation_counter, 41);
	const std::vector<std::string> lines = lines_of(log);
	// Guards the unsigned index below, which for the first entry is size - 3.
	ASSERT_GE(lines.size(), 3u);
	// The entries, whole, at the end.
	for (int i = 1; i <= 3; ++i)
		EXPECT_EQ(lines[lines.size() - 4 + i] + "\n",
			  entry("SW", std::to_string(i) + ".0"));
	// Before them, the newest earlier lines in order, the tail whole if
	// it is kept.
	int next = 0;
	for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
		if (lines[i] == tail_line) {
			// With five lines, the tail and three entries there are nine lines and the tail is at
			// index 5, so 5 + 4 = 9.
			EXPECT_EQ(i + 4, lines.size()) << "the tail ends the earlier lines";
			continue;
		}
		ASSERT_TRUE(lines[i].starts_with("L")) << "line " << i << " is whole";
		const int number = std::stoi(lines[i].substr(1));
		EXPECT_GT(number, next) << "in order";
		next = number;
	}
	// With no numbered lines, next stays 0 and equals size.
	EXPECT_EQ(next, size) << "the newest earlier line is kept";
	int drops = 0;
	// Covers all three appends, as the messages were last cleared when the store was opened.
	for (const test::LogLine &line : test::captured_log())
		drops += line.text.starts_with("Dropped from ");
	EXPECT_LE(drops, 1) << "the tail is dropped once, if at all";
}

INSTANTIATE_TEST_SUITE_P(
	LogAppend, LogAppendTornTail,
	testing::Combine(testing::ValuesIn(kTornTails), testing::Values(0, 5, 39, 40, 45)),
	[](const testing::TestParamInfo<std::tuple<TornTail, int>> &param) {
		// Both parameters go into the name, as test names within a suite must be unique.
		return std::string(std::get<0>(param.param).name) + "_After" +
		       std::to_string(std::get<1>(param.param)) + "Lines";
	});

TEST_F(LogAppend, ADroppedLineIsReportedOnceTheNewLogIsInPlace)
{
	const std::string before = numbered_lines(1, 40) + "torn";
	open_store(before);
	// Stays in force until cleared, so the first append cannot get its new file synced.
	ops().fail_every("fsync");
	EXPECT_EQ(negotiation_log_append("SW"), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to sync " + tmp_path()}}))
		<< "an abandoned append drops nothing";
	EXPECT_EQ(test::read_file(log_path()), before);

	ops().clear_fail_every();
	test::clear_log();
	EXPECT_EQ(negotiation_log_append("SW"), 1);
	// The log has 41 lines, counting "torn". L1 goes by age and "torn" for lacking its newline,
	// which leaves 39 lines and the entry: 40.
	EXPECT_EQ(test::read_file(log_path()), numbered_lines(2, 40) + entry("SW", "13.0"));
	EXPECT_EQ(g_state.negotiation_counter, 40);
	EXPECT_EQ(test::captured_log(),
		  (Log{{4, "Dropped from " + log_path() +
				   " while trimming: an unterminated last line of 4 bytes"},
		       {4, summary("SW")}}));
}

TEST_F(LogAppend, LongLinesBelowTheBoundAreCopiedWhole)
{
	// Three lines need no trimming, so the length limit that drops a 5000-byte line from a full
	// log does not apply.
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

// The type of 68 bytes gives an entry of 99, the longest accepted; 69 gives 100 and is refused
// before the log, the counter or the temporary file changes.
TEST_F(LogAppend, EntryOf100BytesOrMoreIsRefused)
{
	// 31 bytes besides the type: two tabs, "13.0", the time text and newline.
	open_store("L1\n");
	const std::string fits(68, 'T');
	ASSERT_EQ(negotiation_log_append(fits.c_str()), 1);
	const std::string written = test::read_file(log_path());
	// The 3 is "L1\n", already in the log.
	EXPECT_EQ(written.size(), 3 + 99u);

	test::clear_log();
	const std::string too_long(69, 'T');
	EXPECT_EQ(negotiation_log_append(too_long.c_str()), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to create log message: Message too long"}}))
		<< "the real cause, not whatever errno held";
	EXPECT_EQ(test::read_file(log_path()), written);
	EXPECT_EQ(g_state.negotiation_counter, 2);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

TEST_F(LogAppend, PowerIsShownWithOneDecimal)
{
	open_store("");
	// 12.96 rounds up to 13.0 and 25.44 down to 25.4, in the file and in the summary alike.
	for (const auto &[watts, shown] : std::vector<std::pair<double, std::string>>{
		     {-1.0, "-1.0"}, {12.96, "13.0"}, {25.44, "25.4"}, {0.0, "0.0"}}) {
		g_state.received_power = watts;
		test::clear_log();
		ASSERT_EQ(negotiation_log_append("SW"), 1);
		// Only the end is compared, since the entries of the earlier rounds stay in the log.
		EXPECT_TRUE(test::read_file(log_path()).ends_with(entry("SW", shown))) << shown;
		EXPECT_EQ(test::captured_log(), (Log{{4, summary("SW", shown)}}));
	}
	EXPECT_EQ(g_state.negotiation_counter, 4);
}

// The second append has to start from the file the first put in place; working from the old one
// would lose the HW entry.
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
	// Not one call went through the table: the append gives up before it even asks for the time.
	EXPECT_TRUE(ops().trace().empty());
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(g_state.negotiation_counter, 0);
}

}  // namespace
