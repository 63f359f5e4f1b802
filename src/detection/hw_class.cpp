// Where the hardware class comes from: the class attribute, the detection
// pins or the class file.
#include "detection/hw_class.h"

#include <cstdio>
#include <optional>

#include "detection/class_tables.h"
#include "budget/allowed_power.h"
#include "core/decimal_text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/state.h"
#include "core/stream.h"
#include "history/log_append.h"
#include "poe_power_plugin.h"

namespace poe::detection {
using core::log_msg;

namespace {

std::optional<int> read_decimal(FILE *stream)
{
	core::DecimalScanner scanner;
	while (scanner.feed(std::getc(stream))) {
	}
	return scanner.value();
}

void apply(const ClassPower &decoded)
{
	core::set_hw_poe_class(decoded.hw_class);
	core::set_received_power(decoded.watts);
}

// A configuration without RequestedPower takes the road's default.
void default_request(double watts)
{
	if (core::answers().requested_power < 0)
		core::set_requested_power(watts);
}

void append_hw_entry()
{
	const core::Answers &now = core::answers();
	if (!history::negotiation_log_append("HW", now.requested_power, now.received_power))
		log_msg(LOG_WARNING, "Failed to append to negotiation counter\n");
}

// True when the attribute settled the class; otherwise the pins decide.
bool try_class_attribute(const char *path)
{
	std::optional<int> value;
	{
		core::UniqueFile stream(std::fopen(path, "re"));
		if (!stream) {
			log_msg(LOG_ERR, "Failed opening sysfs PowerClassPath at %s!", path);
			return false;
		}
		value = read_decimal(stream.get());
		if (!value) {
			log_msg(LOG_ERR, "Failed to read hw_poe_class from sysfs");
			return false;
		}
	}
	const std::optional<ClassPower> decoded = decode_class_attribute(*value);
	if (!decoded) {
		log_msg(LOG_ERR, "Error unknown hw_poe_class from sysfs = %d", *value);
		return false;
	}
	apply(*decoded);
	// Kept even when refused below, unless the pins find a class.
	if (core::answers().requested_power < 0) {
		log_msg(LOG_ERR, "Error RequestedPower is required when using PowerClassPath");
		return false;
	}
	log_msg(LOG_DEBUG, "hw_poe_class from fs = %d", decoded->hw_class);
	return true;
}

// False on a detection failure, which the caller records.
bool detect_from_pins(int count)
{
	if (count == 1) {
		default_request(one_pin_default_request());
		if (const auto decoded = decode_one_pin(handle_gpio_get_port())) {
			apply(*decoded);
			return true;
		}
		log_msg(LOG_WARNING, "PoE detection failed for one pin detection %d\n",
			handle_gpio_get_port());
		return false;
	}
	const int port = handle_gpio_get_port();
	default_request(four_pins_default_request());
	if (const auto decoded = decode_four_pins(port)) {
		apply(*decoded);
		budget::read_power_allowed();
		return true;
	}
	log_msg(LOG_WARNING, "PoE detection failed for four pin detection: %x",
		static_cast<unsigned>(port));
	return false;
}

}  // namespace

void detect_hw_class(const char *power_class_path, bool use_lldp) noexcept
{
	const bool from_attribute = power_class_path && try_class_attribute(power_class_path);
	if (!from_attribute) {
		const int count = handle_gpio_get_pin_count();
		if (count == 1 || count == 4) {
			if (!detect_from_pins(count)) {
				append_hw_entry();
				log_msg(LOG_ERR, "Failed to read PoE class from sysfs or gpio pins");
			}
		} else {
			log_msg(LOG_ERR, "No detection pins configured");
			log_msg(LOG_ERR, "Failed to read PoE class from sysfs or gpio pins");
		}
	}
	// A class 3 device that will not negotiate over LLDP is worth a record.
	if (core::answers().hw_poe_class == 3 && !use_lldp)
		append_hw_entry();
}

int read_class_file() noexcept
{
	const char *path = core::paths::class_file();
	core::UniqueFile stream(std::fopen(path, "re"));
	if (!stream) {
		log_msg(LOG_ERR, "Failed to open '%s' file: %m", path);
		return 0;
	}
	const std::optional<int> value = read_decimal(stream.get());
	if (!value) {
		log_msg(LOG_ERR, "Failed to read poeclass from file");
		return 0;
	}
	stream.reset();

	const ClassPower decoded = decode_class_file(*value);
	core::set_hw_poe_class(decoded.hw_class);
	if (decoded.watts > 0) {
		default_request(decoded.watts);
		core::set_received_power(decoded.watts);
	}
	return 1;
}

}  // namespace poe::detection
