// Test-only entry points of a sandboxed plugin build for the unload test:
// they put the state where plugin_init leaves a class 3 device with LLDP
// on, and report what the test cannot see from outside the library.
#include "unload_hooks.h"

#include "core/state.h"
#include "lldp/link.h"

using poe::core::g_state;

extern "C" void lldp_test_prepare(double requested_power,
				  poe_set_extra_power_cb set_extra_power_cb,
				  poe_power_changed_cb power_changed_cb) noexcept
{
	g_state.answers.hw_poe_class = 3;
	g_state.lldp.use_lldp = 1;
	g_state.answers.received_power = 13.0;
	g_state.answers.requested_power = requested_power;
	g_state.budget.set_extra_power_cb = set_extra_power_cb;
	g_state.budget.power_changed_cb = power_changed_cb;
}

extern "C" int lldp_test_listening(void) noexcept
{
	return g_state.lldp.lldp_listener_ready && g_state.lldp.poe_stable_subscription &&
	       poe::lldp::lldp_proxy_creations_in_flight() == 0 &&
	       poe::lldp::lldp_calls_in_flight() == 0;
}

extern "C" unsigned lldp_test_retry(void) noexcept
{
	return poe::lldp::lldp_retry_source();
}

extern "C" unsigned lldp_test_negotiation_timer(void) noexcept
{
	return g_state.lldp.negotiation_timer;
}

extern "C" double lldp_test_last_published_power(void) noexcept
{
	return g_state.budget.last_published_power;
}
