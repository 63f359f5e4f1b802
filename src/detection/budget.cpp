#include "detection/budget.h"

#include "detection/allowed_power.h"
#include "core/host_calls.h"
#include "core/log.h"
#include "core/state.h"

namespace poe::detection {
using core::g_state;
using core::log_msg;

namespace {

// Both publications hand the host this value and nothing else.
core::HostAnswer publish_extra_power(double received)
{
	return core::host_set_extra_power(extra_power(received, g_state.idle_power));
}

}  // namespace

double extra_power(double received, double idle) noexcept
{
	const double extra = received - idle;
	return extra > 0.0 ? extra : 0.0;
}

int publish_first_budget() noexcept
{
	// Nothing to publish counts as success. The negated comparison also catches a NaN.
	if (!g_state.idle_power_valid || !(g_state.received_power > 0))
		return 1;
	const core::HostAnswer answer = publish_extra_power(g_state.received_power);
	if (answer == core::HostAnswer::Exited)  // the host ended the plugin from the callback
		return 0;
	if (answer == core::HostAnswer::Refused) {
		log_msg(LOG_ERR, "Failed to set extra power");
		return 0;
	}
	return 1;
}

bool publish_allocation(double watts, AllocationFrom from) noexcept
{
	if (watts == g_state.last_published_power)
		return true;
	if (from == AllocationFrom::Signal)
		log_msg(LOG_DEBUG, "Power signal received with %.1f W allocated, idle power %.1f W",
			watts, g_state.idle_power);
	if (g_state.idle_power_valid) {
		const core::HostAnswer answer = publish_extra_power(watts);
		if (answer == core::HostAnswer::Exited)
			return false;
		if (answer == core::HostAnswer::Refused)
			log_msg(LOG_ERR, "Failed to set extra power %.1fW, idle %.1fW", watts,
				g_state.idle_power);
		update_power_allowed(watts);
	}
	g_state.last_published_power = watts;
	return true;
}

}  // namespace poe::detection
