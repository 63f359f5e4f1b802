// One decimal integer read the way scanf's "%d" reads it: leading white
// space skipped, an optional sign, then digits up to the first other byte.
// Pure; the caller feeds the bytes.
#pragma once

#include <cstddef>
#include <optional>

namespace poe::core {

class DecimalScanner {
public:
	// Takes the next byte, or EOF at the end of the input. False once the
	// number is complete (or cannot start); feed nothing after that.
	bool feed(int c) noexcept;

	// No digit, or digits whose value does not fit an int: nothing read.
	std::optional<int> value() const noexcept;

private:
	enum class Stage { Blank, Sign, Digits, Done };
	Stage stage_ = Stage::Blank;
	bool negative_ = false;
	bool any_digit_ = false;
	bool overflow_ = false;
	long long magnitude_ = 0;
};

// Scans `text` (of `length` bytes, NULs included) as a whole input.
std::optional<int> scan_decimal(const char *text, std::size_t length) noexcept;

}  // namespace poe::core
