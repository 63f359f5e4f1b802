#include "budget/host_calls.h"

#include "core/state.h"

namespace poe::budget {
using core::g_state;
namespace {

// Bumped by each release (plugin_exit, or plugin_init starting over); a call
// that sees it move ended the plugin.
constinit unsigned g_exits = 0;

}  // namespace

HostAnswer host_set_extra_power(double watts) noexcept
{
	const unsigned exits = g_exits;
	const int taken = g_state.budget.set_extra_power_cb(watts);
	if (g_exits != exits)
		return HostAnswer::Exited;
	return taken ? HostAnswer::Taken : HostAnswer::Refused;
}

bool host_power_changed() noexcept
{
	const unsigned exits = g_exits;
	g_state.budget.power_changed_cb();
	return g_exits == exits;
}

void note_plugin_exit() noexcept
{
	++g_exits;
}

}  // namespace poe::budget
