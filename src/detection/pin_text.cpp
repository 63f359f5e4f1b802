#include "detection/pin_text.h"

#include <cctype>
#include <climits>

namespace poe::detection {
namespace {

// Also true for an empty text, which classify_pin_text has to reject beforehand.
bool all_digits(const char *text)
{
	for (const char *p = text; *p; ++p)
		if (!std::isdigit(static_cast<unsigned char>(*p)))
			return false;
	return true;
}

// An ASCII letter whatever the host's locale, which isalpha would follow.
bool letter(unsigned char c)
{
	return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

bool valid_name(const char *text)
{
	if (!letter(static_cast<unsigned char>(text[0])))
		return false;
	for (const char *p = text + 1; *p; ++p) {
		const auto c = static_cast<unsigned char>(*p);
		if (!letter(c) && !std::isdigit(c) && c != '_' && c != '-')
			return false;
	}
	return true;
}

}  // namespace

PinText classify_pin_text(const char *text, int *number) noexcept
{
	if (!text || !*text)
		return PinText::Invalid;
	if (all_digits(text)) {
		long long value = 0;
		for (const char *p = text; *p; ++p) {
			value = value * 10 + (*p - '0');
			// Checked after each digit, so a long text is rejected before the long long can
			// overflow.
			if (value > INT_MAX)
				return PinText::Invalid;
		}
		*number = static_cast<int>(value);
		return PinText::Number;
	}
	// "4a" fails both tests: it is not all digits, and a name cannot start with one.
	return valid_name(text) ? PinText::Name : PinText::Invalid;
}

}  // namespace poe::detection
