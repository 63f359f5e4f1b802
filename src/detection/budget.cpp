#include "detection/budget.h"

#include "frame/host_calls.h"
#include "frame/log.h"
#include "frame/state.h"

namespace poe {
namespace {

// The only call of the host's set_extra_power_cb.
HostAnswer hand_extra_power()
{
	return host_set_extra_power(extra_power(g_state.received_power, g_state.idle_power));
}

}  // namespace

double extra_power(double received, double idle) noexcept
{
	const double extra = received - idle;
	return extra > 0.0 ? extra : 0.0;
}

int publish_first_budget() noexcept
{
	if (!g_state.idle_power_valid || !(g_state.received_power > 0))
		return 1;
	const HostAnswer answer = hand_extra_power();
	if (answer == HostAnswer::Exited)  // the host ended the plugin from the callback
		return 0;
	if (answer == HostAnswer::Refused) {
		log_msg(LOG_ERR, "Failed to set extra power");
		return 0;
	}
	return 1;
}

bool hand_allocation_budget() noexcept
{
	const HostAnswer answer = hand_extra_power();
	if (answer == HostAnswer::Exited)
		return false;
	if (answer == HostAnswer::Refused)
		log_msg(LOG_ERR, "Failed to set extra power %.1fW, idle %.1fW",
			g_state.received_power, g_state.idle_power);
	return true;
}

}  // namespace poe
