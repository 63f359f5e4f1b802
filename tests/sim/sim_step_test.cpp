// The simulator's step grammar, from a table of lines.
#include <string>

#include <gtest/gtest.h>

#include "named_case.h"
#include "step.h"

namespace {

using sim::Command;
using sim::Method;

// Feeds single lines to sim::parse_step and checks the step it returns, or the refusal. An
// accepted line gives a time, a command and its argument as number, method or text; what a command
// does not use stays at 0, Method::Get or an empty string. A blank line or comment also gives no
// step, but it leaves the error empty, so callers need the error text to tell "nothing to do" from
// "refused". Powers become tenths of a watt, rounded: 25.5 gives 255 and 12.95 gives 130.
TEST(SimStep, ParsesEachCommand)
{
	struct {
		const char *line;
		// Milliseconds, or -1 for a line without "at". The type is 64 bits wide because the latest
		// time, 4294967295, does not fit a signed 32-bit integer.
		int64_t at_ms;
		Command command;
		int64_t number;
		Method method;
		// Holds a failure message or a raw body. "fail get" without a message gets a default text,
		// and "reply-raw off" is the same command with an empty body.
		const char *text;
	} const cases[] = {
		{"version 2", -1, Command::Version, 2, Method::Get, ""},
		{"version 4294967295", -1, Command::Version, 4294967295, Method::Get, ""},
		{"allocate 25.5", -1, Command::Allocate, 255, Method::Get, ""},
		{"at 3s allocate 25.5", 3000, Command::Allocate, 255, Method::Get, ""},
		{"at 0.5s allocate 12.9", 500, Command::Allocate, 129, Method::Get, ""},
		{"at 250ms allocate -0.1", 250, Command::Allocate, -1, Method::Get, ""},
		{"  allocation   13  ", -1, Command::Allocation, 130, Method::Get, ""},
		{"requested 12.95", -1, Command::Requested, 130, Method::Get, ""},
		{"allocate-after-get 20", -1, Command::AllocateAfterGet, 200, Method::Get, ""},
		{"at 1s allocate-after-get 0", 1000, Command::AllocateAfterGet, 0, Method::Get, ""},
		{"stable on", -1, Command::Stable, 1, Method::Get, ""},
		{"stable off", -1, Command::Stable, 0, Method::Get, ""},
		{"emit -5", -1, Command::Emit, -5, Method::Get, ""},
		{"emit-raw (uint32 7,)", -1, Command::EmitRaw, 0, Method::Get, "(uint32 7,)"},
		{"reply-raw (true, 2)", -1, Command::ReplyRaw, 0, Method::Get, "(true, 2)"},
		{"reply-raw off", -1, Command::ReplyRaw, 0, Method::Get, ""},
		{"fail get", -1, Command::Fail, 0, Method::Get, "simulated failure"},
		{"fail set no power left", -1, Command::Fail, 0, Method::Set, "no power left"},
		{"fail-once SetPoeRequested x", -1, Command::FailOnce, 0, Method::Set, "x"},
		{"ok get", -1, Command::Ok, 0, Method::Get, ""},
		{"delay set 1500", -1, Command::Delay, 1500, Method::Set, ""},
		{"at 10s quit", 10000, Command::Quit, 0, Method::Get, ""},
		{"at 4294967.295s quit", 4294967295, Command::Quit, 0, Method::Get, ""},
		{"at 4294967295ms quit", 4294967295, Command::Quit, 0, Method::Get, ""},
		{"fail get caf\xc3\xa9 \xe2\x80\x94 no power", -1, Command::Fail, 0, Method::Get,
		 "caf\xc3\xa9 \xe2\x80\x94 no power"},
	};
	for (const auto &c : cases) {
		std::string error;
		const auto step = sim::parse_step(c.line, &error);
		// The assertion below ends the whole loop on a refused line, since the checks after it
		// dereference the step.
		ASSERT_TRUE(step) << c.line << ": " << error;
		EXPECT_EQ(step->at_ms, c.at_ms) << c.line;
		EXPECT_EQ(step->command, c.command) << c.line;
		EXPECT_EQ(step->number, c.number) << c.line;
		EXPECT_EQ(step->method, c.method) << c.line;
		EXPECT_EQ(step->text, c.text) << c.line;
	}
}

TEST(SimStep, SkipsBlankLinesAndComments)
{
	// The last line is not valid UTF-8 and is still skipped, so comments are recognised before the
	// encoding is checked.
	for (const char *line : {"", "   ", "# at 3s quit", "\t# x", "# caf\xe9"}) {
		// Starts with old text because parse_step has to clear the error itself when there is
		// nothing to report.
		std::string error = "stale";
		EXPECT_FALSE(sim::parse_step(line, &error)) << line;
		EXPECT_EQ(error, "") << line;
	}
}

TEST(SimStep, RejectsBadLinesWithAReason)
{
	// Many of these are near misses: "at 3" lacks a unit, 4294967296 and 2147483648 are one past
	// the unsigned and signed 32-bit ranges, and "emit-raw 7" is a readable value but not a tuple.
	for (const char *line :
	     {"allocat 25.5", "at 3 allocate 25.5", "at -1s quit", "at xs quit", "at 3s",
	      "allocate", "allocate 25.5W", "allocate-after-get", "allocate-after-get 2 3", "allocate nan", "allocate 1e300", "version -1",
	      "version 4294967296", "stable yes", "emit 2147483648", "emit 1.5",
	      "emit-raw (uint32 7", "emit-raw 7", "reply-raw", "fail post", "ok", "delay get",
	      "delay get 600001", "quit now", "stable on off"}) {
		std::string error;
		EXPECT_FALSE(sim::parse_step(line, &error)) << line;
		EXPECT_NE(error, "") << line;
	}
}

// Text that GLib would refuse later (a critical, or worse, when the message
// or body is built) and times that a guint of milliseconds cannot hold are
// refused when the step is read.
struct RefusedCase {
	const char *name;
	// A std::string rather than a C string, because one case has a NUL inside the text and passes
	// its length of 12 explicitly. Otherwise the line would end at the NUL.
	std::string line;
	const char *reason;
};

// By name: gtest would otherwise print the struct's bytes, padding
// included, which valgrind rightly reports as uninitialised.
using test::PrintTo;

class SimStepRefused : public ::testing::TestWithParam<RefusedCase> {};

// Compares the whole reason, so a line refused on other grounds does not pass.
TEST_P(SimStepRefused, WithItsReason)
{
	const RefusedCase &c = GetParam();
	std::string error;
	EXPECT_FALSE(sim::parse_step(c.line, &error));
	EXPECT_EQ(error, c.reason);
}

constexpr const char *kNotUtf8 = "the step is not valid UTF-8";
// The limit is 2^32 - 1 milliseconds, checked after rounding, so 4294967295.5ms is refused too.
// 4381367.295s shows why a range check is needed: cut to 32 bits it would become 86399999ms, a
// believable time just under a day.
constexpr const char *kTooLate = "time out of range: at most 4294967295ms (about 49.7 days)";

INSTANTIATE_TEST_SUITE_P(
	Lines, SimStepRefused,
	::testing::Values(
		RefusedCase{"FailureMessageLatin1", "fail get caf\xe9", kNotUtf8},
		RefusedCase{"FailOnceMessageTruncated", "fail-once set \xe2\x80", kNotUtf8},
		RefusedCase{"FailureMessageOverlong", "fail set \xc0\xaf", kNotUtf8},
		RefusedCase{"FailureMessageSurrogate", "fail get \xed\xa0\x80", kNotUtf8},
		RefusedCase{"FailureMessageNul", std::string("fail get a\0b", 12), kNotUtf8},
		RefusedCase{"EmitRawString", "emit-raw (\"caf\xe9\",)", kNotUtf8},
		RefusedCase{"ReplyRawString", "reply-raw (true, \"\xff\")", kNotUtf8},
		RefusedCase{"TimedFailure", "at 1s fail get \xfe", kNotUtf8},
		RefusedCase{"CommandWord", "qu\xefit", kNotUtf8},
		RefusedCase{"TwoToThe32Ms", "at 4294967296ms quit", kTooLate},
		RefusedCase{"TwoToThe32MsInSeconds", "at 4294967.296s quit", kTooLate},
		RefusedCase{"RoundsUpToTwoToThe32", "at 4294967295.5ms quit", kTooLate},
		RefusedCase{"ADayPastTheEnd", "at 4381367.295s allocate 25.5", kTooLate},
		RefusedCase{"FarBeyond", "at 1e9s quit", kTooLate}),
	test::case_name);

}  // namespace
