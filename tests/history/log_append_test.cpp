// negotiation_log_append: the entry, the bound, the counter and the summary.
#include <cstring>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/state.h"
#include "history/log_append.h"
#include "history/log_entry.h"
#include "history_fixture.h"
#include "named_case.h"

namespace {

using poe::core::g_state;
using poe::history::negotiation_log_append;
using test::Log;

class LogAppend : public test::HistoryTest {
protected:
	std::string summary(const std::string &type, const std::string &received = "13.0")
	{
		return "Requested 25.5 W, Received " + received + " W, Negotiation type: " + type;
	}
	// The stream must show the log as it is now.
	std::string read_stream()
	{
		std::string out;
		rewind(g_state.history.negotiation_log_file);
		for (int c; (c = std::fgetc(g_state.history.negotiation_log_file)) != EOF;)
			out += static_cast<char>(c);
		return out;
	}
};

TEST_F(LogAppend, FirstEntryOfAnEmptyLog)
{
	open_store("");
	EXPECT_EQ(negotiation_log_append("HW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(test::read_file(log_path()), "HW\t13.0\tSat Mar  7 09:05:03 2026\n");
	EXPECT_EQ(g_state.history.negotiation_counter, 1);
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
	open_store(numbered_entries(1, c.before));
	ASSERT_EQ(negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	const std::string expected = numbered_entries(c.dropped + 1, c.before) + entry("SW", "13.0");
	EXPECT_EQ(test::read_file(log_path()), expected);
	EXPECT_EQ(g_state.history.negotiation_counter, c.before - c.dropped + 1);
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
		ASSERT_EQ(negotiation_log_append(i % 2 ? "HW" : "SW", test::kRequested, i), 1) << i;
		all += entry(i % 2 ? "HW" : "SW", std::to_string(i) + ".0");
		EXPECT_EQ(g_state.history.negotiation_counter, std::min(i, 41));
	}
	std::string expected;
	for (int i = 10; i <= 50; ++i)
		expected += entry(i % 2 ? "HW" : "SW", std::to_string(i) + ".0");
	EXPECT_EQ(test::read_file(log_path()), expected);
	EXPECT_TRUE(all.ends_with(expected));
}

// One line that no entry could be, among 41 entries, while trimming. A long
// line is read in pieces; a NUL byte read from a damaged log is a byte like
// any other: it must not hide the end of a dropped line. Wherever such a
// line stands, it is dropped, and said so, and the 40 newest entries are
// kept: it must neither take an entry's place nor stop a later append.
struct UnusualLine {
	const char *name;
	int line;          // the entry it stands before, 1 to 42
	std::string text;  // newline included
};

// The length includes the newline and must be at least 1, or the subtraction wraps.
std::string of_length(std::size_t length)
{
	return std::string(length - 1, 'x') + "\n";
}

const std::string kEntry = "SW\t20.0\tSat Mar  7 09:05:03 2026";

std::vector<UnusualLine> unusual_lines()
{
	return {
		{"First300Bytes", 1, of_length(300)},
		{"A255ByteLineInOnePiece", 5, of_length(255)},
		{"A256ByteLineNoNewlineInTheFirstPiece", 5, of_length(256)},
		{"Last300Bytes", 42, of_length(300)},
		{"A5000ByteLine", 20, of_length(5000)},
		{"NulInTheFirst", 1, std::string("a\0b\n", 4)},
		{"NulsAndText", 7, std::string("\0\0x\n", 4)},
		{"NulsInALineOf255Bytes", 20, std::string(100, 'z') + std::string(154, '\0') + "\n"},
		{"EmptyLine", 30, "\n"},
		{"HalfALine", 30, "SW\t20\n"},
		{"CarriageReturn", 30, kEntry + "\r\n"},
		{"NulInsideAnEntry", 30, std::string("SW\t20.0\tSat Mar  7 09:05") + '\0' + "3 2026\n"},
		{"UnknownType", 30, "XX\t20.0\tSat Mar  7 09:05:03 2026\n"},
		{"NoDecimal", 30, "SW\t20\tSat Mar  7 09:05:03 2026\n"},
		{"NotAWeekday", 30, "SW\t20.0\tSad Mar  7 09:05:03 2026\n"},
		{"TwoLinesGlued", 30, kEntry + kEntry + "\n"},
	};
}

class LogAppendTrimming : public LogAppend, public testing::WithParamInterface<UnusualLine> {};

TEST_P(LogAppendTrimming, DropsWhatNoEntryCouldBe)
{
	const UnusualLine &c = GetParam();
	std::string before;
	for (int i = 1; i <= 42; ++i) {
		if (i == c.line)
			before += c.text;
		if (i <= 41)
			before += numbered_entries(i, i);
	}
	open_store(before);
	EXPECT_EQ(negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(test::read_file(log_path()), numbered_entries(2, 41) + entry("SW", "13.0"));
	EXPECT_EQ(g_state.history.negotiation_counter, 41);
	EXPECT_EQ(test::captured_log(),
		  (Log{{4, "Dropped from " + log_path() + " while trimming: 1 line(s), " +
				   std::to_string(c.text.size()) + " bytes, that no entry could be"},
		       {4, summary("SW")}}));
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

INSTANTIATE_TEST_SUITE_P(LogAppend, LogAppendTrimming, testing::ValuesIn(unusual_lines()),
			 test::case_name);

// Every line the appends write is one that trimming keeps, whatever the
// power and the date.
TEST(EntryShape, WhatAnAppendWritesTrimmingKeeps)
{
	for (const double watts : {-1.0, 0.0, 6.5, 13.0, 25.5, 71.0, 100000.0}) {
		for (const long long seconds : {0LL, 1772874303LL, 4294967296LL, 253402300799LL}) {
			const auto when = static_cast<time_t>(seconds);
			if (static_cast<long long>(when) != seconds)
				continue;  // past what a 32-bit time_t holds
			tm local{};
			ASSERT_NE(gmtime_r(&when, &local), nullptr);
			char text[poe::history::kLogEntrySize];
			ASSERT_TRUE(poe::history::format_log_entry(text, "SW", watts, local));
			EXPECT_TRUE(poe::history::could_be_entry(text, std::strlen(text))) << text;
		}
	}
}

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
	{"AnEntryWithoutNewline", "SW\t99.5\tSat Mar  7 09:05:03 2026"},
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
	open_store(numbered_entries(1, size) + tail.bytes);
	const std::string tail_line = tail.bytes.ends_with('\n')
					      ? tail.bytes.substr(0, tail.bytes.size() - 1)
					      : tail.bytes;
	for (int i = 1; i <= 3; ++i) {
		ASSERT_EQ(negotiation_log_append("SW", test::kRequested, i), 1) << "append " << i;
	}

	const std::string log = test::read_file(log_path());
	ASSERT_TRUE(log.ends_with('\n'));
	EXPECT_EQ(g_state.history.negotiation_counter, test::count_lines(log));
	EXPECT_LE(g_state.history.negotiation_counter, 41);
	const std::vector<std::string> lines = lines_of(log);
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
			EXPECT_EQ(i + 4, lines.size()) << "the tail ends the earlier lines";
			continue;
		}
		ASSERT_TRUE(poe::history::could_be_entry((lines[i] + "\n").data(), lines[i].size() + 1))
			<< "line " << i << " is whole";
		const int number = std::stoi(lines[i].substr(3));
		EXPECT_GT(number, next) << "in order";
		next = number;
	}
	EXPECT_EQ(next, size) << "the newest earlier line is kept";
	int drops = 0;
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
	const std::string before = numbered_entries(1, 40) + "torn";
	open_store(before);
	ops().fail_every("fsync");
	EXPECT_EQ(negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to sync " + tmp_path()}}))
		<< "an abandoned append drops nothing";
	EXPECT_EQ(test::read_file(log_path()), before);

	ops().clear_fail_every();
	test::clear_log();
	EXPECT_EQ(negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(test::read_file(log_path()), numbered_entries(1, 40) + entry("SW", "13.0"));
	EXPECT_EQ(g_state.history.negotiation_counter, 41);
	EXPECT_EQ(test::captured_log(),
		  (Log{{4, "Dropped from " + log_path() +
				   " while trimming: 1 line(s), 4 bytes, that no entry could be"},
		       {4, summary("SW")}}));
}

TEST_F(LogAppend, LongLinesBelowTheBoundAreCopiedWhole)
{
	const std::string before = "L1\n" + std::string(5000, 'y') + "\nL3\n";
	open_store(before);
	EXPECT_EQ(negotiation_log_append("HW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(test::read_file(log_path()), before + entry("HW", "13.0"));
	EXPECT_EQ(g_state.history.negotiation_counter, 4);
}

TEST_F(LogAppend, CounterFollowsTheNewlinesWritten)
{
	// A last line without newline is still a line at start; the entry then
	// completes it, and the counter stays equal to the file's line count.
	open_store("L1\nL2");
	EXPECT_EQ(g_state.history.negotiation_counter, 2);
	EXPECT_EQ(negotiation_log_append("HW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(g_state.history.negotiation_counter, test::count_lines(test::read_file(log_path())));
}

TEST_F(LogAppend, EntryOf100BytesOrMoreIsRefused)
{
	// 31 bytes besides the type: two tabs, "13.0", the time text and newline.
	open_store("L1\n");
	const std::string fits(68, 'T');
	ASSERT_EQ(negotiation_log_append(fits.c_str(), test::kRequested, test::kReceived), 1);
	const std::string written = test::read_file(log_path());
	EXPECT_EQ(written.size(), 3 + 99u);

	test::clear_log();
	const std::string too_long(69, 'T');
	EXPECT_EQ(negotiation_log_append(too_long.c_str(), test::kRequested, test::kReceived), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to create log message: Message too long"}}))
		<< "the real cause, not whatever errno held";
	EXPECT_EQ(test::read_file(log_path()), written);
	EXPECT_EQ(g_state.history.negotiation_counter, 2);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

TEST_F(LogAppend, PowerIsShownWithOneDecimal)
{
	open_store("");
	for (const auto &[watts, shown] : std::vector<std::pair<double, std::string>>{
		     {-1.0, "-1.0"}, {12.96, "13.0"}, {25.44, "25.4"}, {0.0, "0.0"}}) {
		test::clear_log();
		ASSERT_EQ(negotiation_log_append("SW", test::kRequested, watts), 1);
		EXPECT_TRUE(test::read_file(log_path()).ends_with(entry("SW", shown))) << shown;
		EXPECT_EQ(test::captured_log(), (Log{{4, summary("SW", shown)}}));
	}
	EXPECT_EQ(g_state.history.negotiation_counter, 4);
}

TEST_F(LogAppend, TwoAppendsInOneRunKeepTheirOrder)
{
	open_store("L1\n");
	ASSERT_EQ(negotiation_log_append("HW", test::kRequested, test::kReceived), 1);
	ASSERT_EQ(negotiation_log_append("SW", test::kRequested, 6.5), 1);
	EXPECT_EQ(test::read_file(log_path()), "L1\n" + entry("HW", "13.0") + entry("SW", "6.5"));
	EXPECT_EQ(g_state.history.negotiation_counter, 3);
}

TEST_F(LogAppend, WithoutAStoreNothingIsTouched)
{
	EXPECT_EQ(negotiation_log_append("HW", test::kRequested, test::kReceived), 0);
	EXPECT_FALSE(test::file_exists(store_dir()));
	EXPECT_TRUE(ops().trace().empty());
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
}

}  // namespace
