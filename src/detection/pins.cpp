// The detection pin set: up to seven GPIO handles read as one packed value.
#include <ugpio.h>

#include <memory>

#include "detection/class_tables.h"
#include "detection/pin_text.h"
#include "core/log.h"
#include "poe_power_plugin.h"

namespace poe::detection {
using core::log_msg;

namespace {

constexpr int kPinSlots = 7;

// The first count slots hold owned handles in the order they were added, and that order decides
// each pin's bit in the packed value.
struct PinSet {
	int count = 0;
	ugpio_t *pins[kPinSlots] = {};
};
constinit PinSet g_pins;

// A handle not yet in the set; the set takes it over with release().
struct GpioFree {
	void operator()(ugpio_t *gpio) const noexcept { ugpio_free(gpio); }
};
using UniqueGpio = std::unique_ptr<ugpio_t, GpioFree>;

void report_invalid(const char *pin, int io)
{
	log_msg(LOG_ERR, "GPIO pin '%s' does not seem to have a valid name/number I/O:%d",
		pin ? pin : "(null)", io);
}

}  // namespace
}  // namespace poe::detection

using poe::detection::g_pins;

// Requests, opens and sets the direction of a pin, then stores it. Any failure is logged and
// returns 0 with the set unchanged; a handle already obtained is freed by UniqueGpio.
extern "C" int handle_gpio_add_gpio_pin(const char *pin, int io) noexcept
{
	int number = 0;
	const poe::detection::PinText kind = poe::detection::classify_pin_text(pin, &number);
	// Covers a null pin as well, so the messages further down can print it with "%s".
	if (kind == poe::detection::PinText::Invalid) {
		poe::detection::report_invalid(pin, io);
		return 0;
	}
	// Checked before the request, so a full set never takes hold of another pin.
	if (g_pins.count >= poe::detection::kPinSlots) {
		poe::core::log_msg(LOG_ERR, "No free slot for gpio pin (%s): all %d are in use", pin,
			     poe::detection::kPinSlots);
		return 0;
	}

	poe::detection::UniqueGpio gpio(kind == poe::detection::PinText::Number ? ugpio_request(number, 0)
							  : ugpio_request_named(pin));
	if (!gpio) {
		poe::core::log_msg(LOG_ERR, "Failed to request gpio pin (%s)", pin);
		return 0;
	}
	if (ugpio_full_open(gpio.get()) != 0) {
		poe::core::log_msg(LOG_ERR, "Failed to do full open for gpio pin (%s)", pin);
		return 0;
	}
	if (io) {
		if (ugpio_direction_input(gpio.get()) != 0) {
			poe::core::log_msg(LOG_ERR, "Failed to configure gpio pin (%s) as input", pin);
			return 0;
		}
	} else if (ugpio_direction_output(gpio.get(), 0) != 0) {
		poe::core::log_msg(LOG_ERR, "Failed to configure gpio pin (%s) as output", pin);
		return 0;
	}

	// Ownership passes to the set only now that every step has succeeded; handle_gpio_finalize
	// frees it.
	g_pins.pins[g_pins.count++] = gpio.release();
	return 1;
}

extern "C" int handle_gpio_get_pin_count(void) noexcept
{
	return g_pins.count;
}

extern "C" int handle_gpio_get_port(void) noexcept
{
	// With no pins the result stays 0, which both pin tables hold as a class, so the count must be
	// checked first, as detect_hw_class does.
	int port = 0;
	for (int i = 0; i < g_pins.count; ++i) {
		const int level = ugpio_get_value(g_pins.pins[i]);
		// Added in, a failed read (the library's -1) could make up a class
		// pattern from the other pins.
		if (level != 0 && level != 1)
			return poe::detection::kPortReadFailed;
		// The first of four pins shifts by 3 and the last by 0: levels 1, 0, 1, 1 add up to 8 + 2
		// + 1 = 11.
		port |= level << (g_pins.count - 1 - i);
	}
	return port;
}

// Leaves an empty set, so a second call does nothing and pins can be added again from the first
// slot.
extern "C" void handle_gpio_finalize(void) noexcept
{
	for (int i = 0; i < g_pins.count; ++i) {
		ugpio_free(g_pins.pins[i]);
		g_pins.pins[i] = nullptr;
	}
	g_pins.count = 0;
}
