#include "detection/budget.h"

#include "frame/log.h"
#include "frame/state.h"

namespace poe {
namespace {

// The only call of the host's set_extra_power_cb: its answer, 0 on refusal.
int hand_extra_power()
{
	return g_state.set_extra_power_cb(extra_power(g_state.received_power, g_state.idle_power));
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
	if (!hand_extra_power()) {
		log_msg(LOG_ERR, "Failed to set extra power");
		return 0;
	}
	return 1;
}

void hand_allocation_budget() noexcept
{
	if (!hand_extra_power())
		log_msg(LOG_ERR, "Failed to set extra power %.1fW, idle %.1fW",
			g_state.received_power, g_state.idle_power);
}

}  // namespace poe
