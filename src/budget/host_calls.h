// The plugin's calls into the host. A host may end the plugin with
// plugin_exit from inside either callback; each wrapper then says so, and its
// caller returns at once without touching the state, the bus or the host
// again.
#pragma once

#include "core/state.h"
#include "poe_power_plugin.h"

namespace poe::budget {

enum class HostAnswer {
	Taken,     // set_extra_power_cb returned nonzero
	Refused,   // it returned 0
	Exited,    // the host called plugin_exit from inside the call
};

// plugin_init's: the callbacks every later call goes to.
inline void keep_host_callbacks(poe_set_extra_power_cb set_extra_power,
				poe_power_changed_cb power_changed) noexcept
{
	core::g_state.budget.set_extra_power_cb = set_extra_power;
	core::g_state.budget.power_changed_cb = power_changed;
}

[[nodiscard]] HostAnswer host_set_extra_power(double watts) noexcept;

// False when the host called plugin_exit from inside power_changed_cb.
[[nodiscard]] bool host_power_changed() noexcept;

// Called by plugin_exit, and by plugin_init as it releases an earlier start:
// every host call in progress has now ended the plugin.
void note_plugin_exit() noexcept;

}  // namespace poe::budget
