// Any text as a detection pin: the number/name split against a plain
// reading of the rule, and handle_gpio_add_gpio_pin's calls into the GPIO
// double. The first byte picks the direction, the rest is the text (up to
// its first NUL, as a C caller would pass it).
#include <cctype>
#include <climits>
#include <string>

#include "detection/pin_text.h"
#include "fuzz_support.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::detection::PinText;

// The rule as written: digits only is a number (when it fits an int), a
// letter then letters, digits, '_' or '-' is a name.
PinText expected_kind(const std::string &text, long long *value)
{
	if (text.empty())
		return PinText::Invalid;
	bool digits = true;
	*value = 0;
	for (const char c : text) {
		if (!std::isdigit(static_cast<unsigned char>(c))) {
			digits = false;
			break;
		}
		if (*value <= INT_MAX)
			*value = *value * 10 + (c - '0');
	}
	if (digits)
		return *value <= INT_MAX ? PinText::Number : PinText::Invalid;
	if (!std::isalpha(static_cast<unsigned char>(text[0])))
		return PinText::Invalid;
	for (const char c : text.substr(1)) {
		const auto u = static_cast<unsigned char>(c);
		if (!std::isalnum(u) && c != '_' && c != '-')
			return PinText::Invalid;
	}
	return PinText::Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return -1;
	fuzz::reset_plugin();
	const int io = data[0] & 1;
	const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
	const std::string c_text = bytes.substr(0, bytes.find('\0'));

	long long value = 0;
	const PinText want = expected_kind(c_text, &value);
	int number = -1;
	const PinText got = poe::detection::classify_pin_text(c_text.c_str(), &number);
	fuzz::check(got == want, "classify_pin_text follows the rule");
	if (got == PinText::Number)
		fuzz::check(number == value, "the number is the digits' value");

	ugpio_double::named(c_text).level = data[0] >> 1 & 1;
	if (got == PinText::Number)
		ugpio_double::number(number).level = data[0] >> 1 & 1;
	const int added = handle_gpio_add_gpio_pin(c_text.c_str(), io);
	fuzz::check(added == (got != PinText::Invalid), "added exactly when valid");
	const auto &calls = ugpio_double::calls();
	if (got == PinText::Invalid) {
		fuzz::check(calls.empty(), "an invalid text calls no GPIO function");
		fuzz::check(handle_gpio_get_pin_count() == 0, "nothing stored");
		return 0;
	}
	fuzz::check(calls.size() == 3, "request, full open, direction");
	fuzz::check(got == PinText::Number
			    ? calls[0].op == "request" && calls[0].pin == std::to_string(number) &&
				      calls[0].arg == 0
			    : calls[0].op == "request_named" && calls[0].pin == c_text,
		    "a number is requested by number, a name unchanged by name");
	fuzz::check(calls[2].op == (io ? "direction_input" : "direction_output"),
		    "the direction the caller asked for");
	fuzz::check(handle_gpio_get_pin_count() == 1, "one pin");
	fuzz::check(handle_gpio_get_port() == (data[0] >> 1 & 1), "the pin's level");
	handle_gpio_finalize();
	fuzz::check(handle_gpio_get_pin_count() == 0 && ugpio_double::live_handles() == 0,
		    "finalize releases the pin");
	return 0;
}
