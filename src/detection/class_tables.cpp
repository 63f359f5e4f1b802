#include "detection/class_tables.h"

namespace poe::detection {
namespace {

struct Entry {
	int value;
	ClassPower decoded;
};

constexpr Entry kAttribute[] = {
	{-2, {102, 71.0}}, {-1, {5, 51.0}}, {2, {2, 6.5}}, {3, {3, 13.0}}, {4, {4, 25.5}},
};

// Keys are packed levels, first pin highest: levels 1, 0, 1, 0 make 0b1010, which is class 4 with
// 25.5 W.
constexpr Entry kFourPins[] = {
	{0b0000, {5, 51.0}},
	{0b0011, {4, 25.5}}, {0b1010, {4, 25.5}}, {0b1100, {4, 25.5}},
	{0b1011, {3, 13.0}}, {0b1110, {3, 13.0}},
};

constexpr Entry kOnePin[] = {
	{0, {4, 25.5}},
	{1, {3, 13.0}},
};

template <std::size_t N>
constexpr bool holds(const Entry (&table)[N], int value)
{
	for (const Entry &entry : table)
		if (entry.value == value)
			return true;
	return false;
}
// Checked at compile time, so adding a -1 row to either pin table stops the build.
static_assert(!holds(kFourPins, kPortReadFailed) && !holds(kOnePin, kPortReadFailed),
	      "a failed pin read must decode to no class");

template <std::size_t N>
std::optional<ClassPower> look_up(const Entry (&table)[N], int value)
{
	for (const Entry &entry : table)
		if (entry.value == value)
			return entry.decoded;
	return std::nullopt;
}

template <std::size_t N>
constexpr double most_granted(const Entry (&table)[N])
{
	double most = table[0].decoded.watts;
	for (const Entry &entry : table)
		if (entry.decoded.watts > most)
			most = entry.decoded.watts;
	return most;
}

}  // namespace

std::optional<ClassPower> decode_class_attribute(int value) noexcept
{
	return look_up(kAttribute, value);
}

std::optional<ClassPower> decode_four_pins(int port) noexcept
{
	return look_up(kFourPins, port);
}

std::optional<ClassPower> decode_one_pin(int level) noexcept
{
	return look_up(kOnePin, level);
}

double four_pins_default_request() noexcept
{
	constexpr double request = most_granted(kFourPins);
	return request;
}

double one_pin_default_request() noexcept
{
	constexpr double request = most_granted(kOnePin);
	return request;
}

ClassPower decode_class_file(int value) noexcept
{
	switch (value) {
	case 2:
		return {2, 6.5};
	case 3:
		return {3, 13.0};
	default:
		// The negative budget tells read_class_file to keep the powers: 4 gives class 4 and no
		// watts.
		return {value, -1.0};
	}
}

}  // namespace poe::detection
