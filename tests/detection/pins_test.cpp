#include <clocale>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "detection/pin_text.h"
#include "named_case.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using test::LogLine;
using Ops = std::vector<std::string>;

using test::PrintTo;

using test::case_name;

TEST(PinText, ClassifiesNumbersNamesAndJunk)
{
	// number is compared for Number rows alone; the 0 in the other rows is a filler.
	struct Case {
		const char *text;
		poe::detection::PinText kind;
		int number;
	};
	// Digits are read as decimal even with leading zeros: "0017" is 17, where octal would give 15.
	// 2147483647 is the largest 32-bit int, so one more is Invalid rather than wrapped, and the
	// twenty-digit row is too large even for 64 bits. A name has to start with a letter, which
	// rules out "1a" and "_x".
	const Case cases[] = {
		{"17", poe::detection::PinText::Number, 17},
		{"0017", poe::detection::PinText::Number, 17},
		{"0", poe::detection::PinText::Number, 0},
		{"2147483647", poe::detection::PinText::Number, 2147483647},
		{"2147483648", poe::detection::PinText::Invalid, 0},
		{"99999999999999999999", poe::detection::PinText::Invalid, 0},
		{"gpio_a-1", poe::detection::PinText::Name, 0},
		{"A", poe::detection::PinText::Name, 0},
		{"1a", poe::detection::PinText::Invalid, 0},
		{"-1", poe::detection::PinText::Invalid, 0},
		{"_x", poe::detection::PinText::Invalid, 0},
		{"a.b", poe::detection::PinText::Invalid, 0},
		{"a b", poe::detection::PinText::Invalid, 0},
		{"a/b", poe::detection::PinText::Invalid, 0},
		{"\xc3\xa9t\xc3\xa9", poe::detection::PinText::Invalid, 0},  // not letters in the C locale
		{"", poe::detection::PinText::Invalid, 0},
		{nullptr, poe::detection::PinText::Invalid, 0},
	};
	for (const Case &c : cases) {
		int number = 0;
		EXPECT_EQ(poe::detection::classify_pin_text(c.text, &number), c.kind)
			<< (c.text ? c.text : "(null)");
		if (c.kind == poe::detection::PinText::Number) {
			EXPECT_EQ(number, c.number) << c.text;
		}
	}
}

class PinSet : public test::PluginTest {};

TEST_F(PinSet, RequestsNumbersAndNamesAsGiven)
{
	// The number reaches the library parsed, as "17" and through request, while the name goes
	// unchanged through request_named. Each add makes three calls, hence six in all, with the
	// second pin's request at index 3.
	ASSERT_EQ(handle_gpio_add_gpio_pin("0017", 1), 1);
	ASSERT_EQ(handle_gpio_add_gpio_pin("gpio_a-1", 1), 1);
	const auto &calls = ugpio_double::calls();
	ASSERT_EQ(calls.size(), 6u);
	EXPECT_EQ(calls[0].op, "request");
	EXPECT_EQ(calls[0].pin, "17");
	EXPECT_EQ(calls[0].arg, 0);
	EXPECT_EQ(ugpio_double::ops(),
		  (Ops{"request", "full_open", "direction_input", "request_named", "full_open",
		       "direction_input"}));
	EXPECT_EQ(calls[3].pin, "gpio_a-1");
	EXPECT_EQ(handle_gpio_get_pin_count(), 2);
	EXPECT_TRUE(test::captured_log().empty());
}

TEST_F(PinSet, OutputPinsAreDrivenLow)
{
	ASSERT_EQ(handle_gpio_add_gpio_pin("5", 0), 1);
	EXPECT_EQ(ugpio_double::ops(), (Ops{"request", "full_open", "direction_output"}));
	// direction_output is the last call made, so its argument is the level the pin is driven to.
	EXPECT_EQ(ugpio_double::calls().back().arg, 0);
}

TEST_F(PinSet, RejectsInvalidTextWithoutTouchingTheLibrary)
{
	for (const char *text : {"1a", "-1", "_x", "a.b", "a b", ""}) {
		test::clear_log();
		EXPECT_EQ(handle_gpio_add_gpio_pin(text, 1), 0) << text;
		EXPECT_EQ(test::captured_log(),
			  (std::vector<LogLine>{
				  {3, std::string("GPIO pin '") + text +
					      "' does not seem to have a valid name/number I/O:1"}}));
	}
	// The null case stands outside the loop because the loop builds its expected message with
	// std::string, which cannot take a null pointer.
	test::clear_log();
	EXPECT_EQ(handle_gpio_add_gpio_pin(nullptr, 0), 0);
	EXPECT_EQ(test::captured_log(),
		  (std::vector<LogLine>{
			  {3, "GPIO pin '(null)' does not seem to have a valid name/number I/O:0"}}));
	EXPECT_TRUE(ugpio_double::calls().empty());
	EXPECT_EQ(handle_gpio_get_pin_count(), 0);
}

// One way for an add to fail: arrange sets the fault on pin 9, io selects the direction call (1
// input, 0 output), and ops lists the calls expected for that pin alone.
struct FailedStepCase {
	const char *name;
	void (*arrange)(ugpio_double::Pin &);
	int io;
	const char *message;
	Ops ops;
};

class FailedStep : public PinSet, public ::testing::WithParamInterface<FailedStepCase> {};

TEST_P(FailedStep, ReleasesTheHandle)
{
	const FailedStepCase &c = GetParam();
	ASSERT_EQ(handle_gpio_add_gpio_pin("3", 1), 1);
	c.arrange(ugpio_double::number(9));
	// Pin 3 has already left its own calls in the record; this offset cuts them off so that the
	// tail holds pin 9's.
	const auto before = ugpio_double::calls().size();

	EXPECT_EQ(handle_gpio_add_gpio_pin("9", c.io), 0);
	EXPECT_EQ(test::captured_log(), (std::vector<LogLine>{{3, c.message}}));
	const Ops all = ugpio_double::ops();
	const Ops tail(all.begin() + static_cast<long>(before), all.end());
	EXPECT_EQ(tail, c.ops);
	// Pin 3 must survive the failure: one pin counted and one handle live, neither of them pin
	// 9's.
	EXPECT_EQ(handle_gpio_get_pin_count(), 1);
	EXPECT_EQ(ugpio_double::live_handles(), 1);

	// The slot stays free for the next pin.
	ugpio_double::number(4).level = 1;
	ASSERT_EQ(handle_gpio_add_gpio_pin("4", 1), 1);
	// Pin 3 reads 0 and pin 4 reads 1, giving binary 01. The failed pin 9 takes no bit between
	// them.
	EXPECT_EQ(handle_gpio_get_port(), 1);
}

// A failed request ends without "free", since no handle was obtained; each later failure has to
// give its handle back. The lambdas capture nothing, which lets them convert to the plain function
// pointer in arrange.
INSTANTIATE_TEST_SUITE_P(
	Steps, FailedStep,
	::testing::Values(
		FailedStepCase{"Request", [](ugpio_double::Pin &p) { p.fail_request = true; }, 1,
			       "Failed to request gpio pin (9)", {"request"}},
		FailedStepCase{"FullOpen", [](ugpio_double::Pin &p) { p.fail_open = true; }, 1,
			       "Failed to do full open for gpio pin (9)",
			       {"request", "full_open", "free"}},
		FailedStepCase{"Input", [](ugpio_double::Pin &p) { p.fail_input = true; }, 1,
			       "Failed to configure gpio pin (9) as input",
			       {"request", "full_open", "direction_input", "free"}},
		FailedStepCase{"Output", [](ugpio_double::Pin &p) { p.fail_output = true; }, 0,
			       "Failed to configure gpio pin (9) as output",
			       {"request", "full_open", "direction_output", "free"}}),
	case_name);

TEST_F(PinSet, PacksTheFirstAddedPinMostSignificant)
{
	EXPECT_EQ(handle_gpio_get_port(), 0);
	EXPECT_TRUE(ugpio_double::calls().empty()) << "an empty set reads nothing";

	// Pins 10 to 13 read 1, 0, 1, 1, which packs to binary 1011, or 11.
	const int levels[] = {1, 0, 1, 1};
	for (int i = 0; i < 4; ++i) {
		ugpio_double::number(10 + i).level = levels[i];
		ASSERT_EQ(handle_gpio_add_gpio_pin(std::to_string(10 + i).c_str(), 1), 1);
	}
	EXPECT_EQ(handle_gpio_get_port(), 11);

	// Finalizing empties the set so the same pins can be added in reverse. The levels stay set on
	// the double, so the order 13, 12, 11, 10 reads 1, 1, 0, 1, or 13. Clearing pin 10, now the
	// lowest bit, then gives 12.
	handle_gpio_finalize();
	for (int i = 3; i >= 0; --i)
		ASSERT_EQ(handle_gpio_add_gpio_pin(std::to_string(10 + i).c_str(), 1), 1);
	EXPECT_EQ(handle_gpio_get_port(), 13);

	ugpio_double::number(10).level = 0;  // read afresh, nothing cached
	EXPECT_EQ(handle_gpio_get_port(), 12);
}

struct BadLevel {
	const char *name;
	int level;
};

class BadLevelOfFour : public PinSet,
		       public ::testing::WithParamInterface<std::tuple<BadLevel, int>> {};

// -1 is the stand-in library's failed read; other values are no level either.
TEST_P(BadLevelOfFour, IsAFailedRead)
{
	const auto &[bad, position] = GetParam();
	for (int i = 0; i < 4; ++i) {
		// One pin gets the bad level and the rest read 1. A bad value simply shifted and or-ed in
		// could pass for a port: 1, 1, 1, 2 would come out as 14.
		ugpio_double::number(i).level = i == position ? bad.level : 1;
		ASSERT_EQ(handle_gpio_add_gpio_pin(std::to_string(i).c_str(), 1), 1);
	}
	EXPECT_EQ(handle_gpio_get_port(), -1);
	EXPECT_TRUE(test::captured_log().empty());
}

// Five bad levels at four positions make twenty tests. Names count pins from one, as in
// Two_OnPin1, and spell out values because a test name cannot hold a minus sign.
INSTANTIATE_TEST_SUITE_P(
	Levels, BadLevelOfFour,
	::testing::Combine(::testing::Values(BadLevel{"FailedRead", -1}, BadLevel{"Two", 2},
					     BadLevel{"Five", 5}, BadLevel{"MinusEight", -8},
					     BadLevel{"Huge", 1 << 30}),
			   ::testing::Range(0, 4)),
	[](const auto &case_info) {
		return std::string(std::get<0>(case_info.param).name) + "_OnPin" +
		       std::to_string(std::get<1>(case_info.param) + 1);
	});

TEST_F(PinSet, AFailedReadOfOnePinIsReadAfresh)
{
	// A failed read must not drop the pin: the second read succeeds without adding it again.
	ugpio_double::number(0).level = -1;
	ASSERT_EQ(handle_gpio_add_gpio_pin("0", 1), 1);
	EXPECT_EQ(handle_gpio_get_port(), -1) << "one pin";
	ugpio_double::number(0).level = 1;
	EXPECT_EQ(handle_gpio_get_port(), 1) << "read afresh once it reads again";
	EXPECT_TRUE(test::captured_log().empty());
}

TEST_F(PinSet, RefusesAnEighthPin)
{
	// Pins 0 to 6 fill the seven slots. The refusal has to come before the library is asked, so
	// there is no handle to give back.
	for (int i = 0; i < 7; ++i)
		ASSERT_EQ(handle_gpio_add_gpio_pin(std::to_string(i).c_str(), 1), 1);
	const auto before = ugpio_double::calls().size();
	EXPECT_EQ(handle_gpio_add_gpio_pin("7", 1), 0);
	EXPECT_EQ(ugpio_double::calls().size(), before) << "nothing requested";
	EXPECT_EQ(test::captured_log(),
		  (std::vector<LogLine>{{3, "No free slot for gpio pin (7): all 7 are in use"}}));
	EXPECT_EQ(handle_gpio_get_pin_count(), 7);
}

TEST_F(PinSet, FinalizeReleasesEveryHandleOnce)
{
	ASSERT_EQ(handle_gpio_add_gpio_pin("1", 1), 1);
	ASSERT_EQ(handle_gpio_add_gpio_pin("2", 1), 1);
	handle_gpio_finalize();
	EXPECT_EQ(handle_gpio_get_pin_count(), 0);
	EXPECT_EQ(ugpio_double::live_handles(), 0);
	// The count of calls after the first finalize is the baseline; a second release of any handle
	// would raise it.
	const auto after_first = ugpio_double::calls().size();
	handle_gpio_finalize();
	EXPECT_EQ(ugpio_double::calls().size(), after_first) << "second finalize calls nothing";
	ASSERT_EQ(handle_gpio_add_gpio_pin("1", 1), 1) << "pins can be added again";
}

}  // namespace
