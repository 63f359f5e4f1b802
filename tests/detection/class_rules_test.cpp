// The pure class tables and the decimal scanner.
#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "detection/class_tables.h"
#include "core/decimal_text.h"

namespace {

using poe::detection::ClassPower;
using Decoded = std::optional<ClassPower>;

// Feeds tables of integers and strings to the pure decoders and compares each result, so no
// plugin, files or pins are set up. The attribute and pin decoders return an optional, where
// nullopt means that the value names no class; they share the row type below. The class file
// decoder gives a class for each integer tried and has its own rows. The scanner tests cover the
// step from text to integer, in one call and then byte by byte.
struct DecodeCase {
	int value;
	Decoded expected;
};

TEST(ClassTables, Attribute)
{
	// Input and class are different numberings: -2 gives class 102, while 102 itself is refused as
	// an input.
	static const DecodeCase cases[] = {
		{-2, ClassPower{102, 71.0}}, {-1, ClassPower{5, 51.0}}, {2, ClassPower{2, 6.5}},
		{3, ClassPower{3, 13.0}},    {4, ClassPower{4, 25.5}},  {0, std::nullopt},
		{1, std::nullopt},           {5, std::nullopt},         {-3, std::nullopt},
		{102, std::nullopt},         {INT_MIN, std::nullopt},   {INT_MAX, std::nullopt},
	};
	for (const DecodeCase &c : cases)
		EXPECT_EQ(poe::detection::decode_class_attribute(c.value), c.expected) << c.value;
}

TEST(ClassTables, FourPinsEverySixteenPatternsAndBeyond)
{
	static const DecodeCase cases[] = {
		{0b0000, ClassPower{5, 51.0}}, {0b0001, std::nullopt},
		{0b0010, std::nullopt},        {0b0011, ClassPower{4, 25.5}},
		{0b0100, std::nullopt},        {0b0101, std::nullopt},
		{0b0110, std::nullopt},        {0b0111, std::nullopt},
		{0b1000, std::nullopt},        {0b1001, std::nullopt},
		{0b1010, ClassPower{4, 25.5}}, {0b1011, ClassPower{3, 13.0}},
		{0b1100, ClassPower{4, 25.5}}, {0b1101, std::nullopt},
		{0b1110, ClassPower{3, 13.0}}, {0b1111, std::nullopt},
		{16, std::nullopt},            {-1, std::nullopt},
		{INT_MIN, std::nullopt},
	};
	for (const DecodeCase &c : cases)
		EXPECT_EQ(poe::detection::decode_four_pins(c.value), c.expected) << c.value;
}

TEST(ClassTables, OnePin)
{
	// A low pin is the better class here, and values other than 0 and 1, such as the -1 of a
	// failed read, give none.
	static const DecodeCase cases[] = {
		{0, ClassPower{4, 25.5}}, {1, ClassPower{3, 13.0}},
		{2, std::nullopt},        {-1, std::nullopt},
	};
	for (const DecodeCase &c : cases)
		EXPECT_EQ(poe::detection::decode_one_pin(c.value), c.expected) << c.value;
}

// A pin road's default request is its table's largest budget.
TEST(ClassTables, PinRoadsRequestTheMostTheirTableGrants)
{
	EXPECT_EQ(poe::detection::one_pin_default_request(), 25.5);
	EXPECT_EQ(poe::detection::four_pins_default_request(), 51.0);
}

TEST(ClassTables, ClassFileKeepsAnyIntegerAsClass)
{
	// Budgets exist here for 2 and 3 alone. A 4 stays class 4 but has -1.0, the mark for no known
	// power, where the attribute table gives it 25.5.
	static const struct {
		int value;
		ClassPower expected;
	} cases[] = {
		{2, {2, 6.5}}, {3, {3, 13.0}}, {4, {4, -1.0}}, {0, {0, -1.0}},
		{-2, {-2, -1.0}}, {INT_MAX, {INT_MAX, -1.0}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(poe::detection::decode_class_file(c.value), c.expected) << c.value;
}

TEST(DecimalScanner, ReadsLikeScanfPercentD)
{
	// The text with a zero byte is written as two literals, since "\03" would be read as one octal
	// escape, and is given its length 2 so that the string does not end at that byte.
	static const struct {
		std::string text;
		std::optional<int> expected;
	} cases[] = {
		{"3", 3},
		{"  3", 3},
		{"\n\t\v\f\r 4\n", 4},
		{"+3", 3},
		{"-2", -2},
		{"007", 7},
		{"3abc", 3},
		{"3 4", 3},
		{"1.5", 1},
		{"0x10", 0},
		{"2147483647", INT_MAX},
		{"-2147483648", INT_MIN},
		{std::string(5000, ' ') + "2", 2},
		{"", std::nullopt},
		{"   \n", std::nullopt},
		{"abc", std::nullopt},
		{"-", std::nullopt},
		{"+-3", std::nullopt},
		{"- 3", std::nullopt},
		{std::string("\0" "3", 2), std::nullopt},
		// Values that do not fit an int count as nothing read.
		{"2147483648", std::nullopt},
		{"-2147483649", std::nullopt},
		{"99999999999999999999999", std::nullopt},
	};
	for (const auto &c : cases)
		EXPECT_EQ(poe::core::scan_decimal(c.text.data(), c.text.size()), c.expected)
			<< '"' << c.text << '"';
}

TEST(DecimalScanner, StopsAtTheFirstByteAfterTheNumber)
{
	poe::core::DecimalScanner scanner;
	for (const char c : std::string(" -12"))
		ASSERT_TRUE(scanner.feed(c));
	EXPECT_FALSE(scanner.feed('x'));
	// Were the 3 still taken after the x, the value would become -123 instead of -12.
	EXPECT_FALSE(scanner.feed('3')) << "nothing more once complete";
	EXPECT_EQ(scanner.value(), -12);
}

}  // namespace
