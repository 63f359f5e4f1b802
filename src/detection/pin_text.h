// Telling a pin number from a pin name; pure, no I/O.
#pragma once

namespace poe::detection {

enum class PinText { Invalid, Number, Name };

// A text of decimal digits only is a number (leading zeros allowed; a value
// that does not fit an int is invalid) and `*number` receives it. A name
// starts with a letter, followed by letters, digits, '_' or '-'. Character
// classes follow the current locale.
PinText classify_pin_text(const char *text, int *number) noexcept;

}  // namespace poe::detection
