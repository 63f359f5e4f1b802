#include "core/decimal_text.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace poe::core {

bool DecimalScanner::feed(int c) noexcept
{
	const bool digit = c != EOF && std::isdigit(static_cast<unsigned char>(c));
	switch (stage_) {
	case Stage::Blank:
		// The C locale's blanks, as strtol skips them there; isspace
		// would follow the host's locale.
		if (c == ' ' || (c >= '\t' && c <= '\r'))
			return true;
		if (c == '+' || c == '-') {
			negative_ = c == '-';
			stage_ = Stage::Sign;
			return true;
		}
		break;
	case Stage::Sign:
	case Stage::Digits:
		break;
	case Stage::Done:
		return false;
	}
	if (!digit) {
		stage_ = Stage::Done;
		return false;
	}
	stage_ = Stage::Digits;
	any_digit_ = true;
	// Keep consuming the digits of a value too large, as scanf would.
	if (!overflow_) {
		magnitude_ = magnitude_ * 10 + (c - '0');
		overflow_ = magnitude_ > static_cast<long long>(INT_MAX) + 1;
	}
	return true;
}

std::optional<int> DecimalScanner::value() const noexcept
{
	if (!any_digit_ || overflow_)
		return std::nullopt;
	const long long signed_value = negative_ ? -magnitude_ : magnitude_;
	if (signed_value > INT_MAX)
		return std::nullopt;
	return static_cast<int>(signed_value);
}

std::optional<int> scan_decimal(const char *text, std::size_t length) noexcept
{
	DecimalScanner scanner;
	std::size_t i = 0;
	while (i < length && scanner.feed(static_cast<unsigned char>(text[i])))
		++i;
	if (i == length)
		(void)scanner.feed(EOF);
	return scanner.value();
}

}  // namespace poe::core
