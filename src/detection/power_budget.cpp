// The first power budget: the allowed-power file and the host's extra power.
#include <cstdio>

#include "detection/class_tables.h"
#include "detection/decimal_text.h"
#include "detection/hw_class.h"
#include "frame/host_calls.h"
#include "frame/log.h"
#include "frame/state.h"

namespace poe {

namespace {
// Only the first bytes count: the attribute holds at most 5 digits.
constexpr std::size_t kAllowedBytes = 7;
}  // namespace

void read_power_allowed() noexcept
{
	if (!g_state.power_allowed_file)
		return;
	char bytes[kAllowedBytes];
	const std::size_t length = std::fread(bytes, 1, sizeof bytes, g_state.power_allowed_file);
	if (length == 0) {
		log_msg(LOG_ERR, "%s Failed to read power value", "read_power_allowed");
		return;
	}
	const double watts = allowed_milliwatts(bytes, length) / 1000.0;
	log_msg(LOG_DEBUG, "%s read from sysfs %.2fW", "read_power_allowed", watts);
	if (g_state.received_power < watts)
		g_state.received_power = watts;
}

int publish_first_budget() noexcept
{
	if (!g_state.idle_power_valid || !(g_state.received_power > 0))
		return 1;
	const HostAnswer answer =
		host_set_extra_power(extra_power(g_state.received_power, g_state.idle_power));
	if (answer == HostAnswer::Exited)  // the host ended the plugin from the callback
		return 0;
	if (answer == HostAnswer::Refused) {
		log_msg(LOG_ERR, "Failed to set extra power");
		return 0;
	}
	return 1;
}

}  // namespace poe
