// The PoE class tables; pure, no I/O.
#pragma once

#include <optional>

namespace poe::detection {

struct ClassPower {
	int hw_class;
	double watts;  // the budget the class grants; < 0: the source gives none
	bool operator==(const ClassPower &) const = default;
};

// What handle_gpio_get_port returns when a pin's level cannot be read: no
// packed levels give it, and neither pin table holds it, so a failed read
// is always a detection failure.
constexpr int kPortReadFailed = -1;

// Value of the sysfs class attribute: -2, -1, 2, 3 and 4 are known.
std::optional<ClassPower> decode_class_attribute(int value) noexcept;

// Packed levels of four detection pins, the first pin most significant.
std::optional<ClassPower> decode_four_pins(int port) noexcept;

// Level of the one detection pin.
std::optional<ClassPower> decode_one_pin(int level) noexcept;

// The request of a device whose configuration names none, on the pin roads:
// the most that road's table grants, whatever the pins then read.
double four_pins_default_request() noexcept;
double one_pin_default_request() noexcept;

// Any integer of the class file is a class; only 2 and 3 grant a budget
// (and a default request), any other leaves the powers as they are.
ClassPower decode_class_file(int value) noexcept;

}  // namespace poe::detection
