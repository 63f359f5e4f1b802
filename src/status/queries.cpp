// The host's read-only view of the plugin state.
#include "core/state.h"
#include "poe_power_plugin.h"
#include "status/status_rules.h"

using poe::core::g_state;

extern "C" int get_hw_poe_class(void) noexcept
{
	return g_state.hw_poe_class;
}

// Gives -1 when there is no software class; get_current_poe_class depends on that value for its
// fallback.
extern "C" int get_sw_poe_class(void) noexcept
{
	return g_state.sw_poe_class;
}

extern "C" int get_current_poe_class(void) noexcept
{
	// Read once, so the value tested and the value returned are the same. With sw -1 and hardware
	// class 4 the answer is 4; with sw 3 it is 3.
	const int sw = get_sw_poe_class();
	return sw != -1 ? sw : g_state.hw_poe_class;
}

extern "C" double get_requested_power(void) noexcept
{
	return g_state.requested_power;
}

extern "C" double get_received_power(void) noexcept
{
	return g_state.received_power;
}

extern "C" int get_power_status(void) noexcept
{
	return poe::status::power_status_code(g_state.received_power, g_state.requested_power,
				      g_state.lldp_requested_power);
}

// The result is a literal "" or a pointer into the texts behind shortfall_entries, so the caller
// must not free it, and it lasts no longer than those texts.
extern "C" const char *get_power_status_string(void) noexcept
{
	return poe::status::shortfall_message(g_state.shortfall_entries, g_state.received_power,
				      g_state.requested_power);
}

extern "C" int get_negotiation_counter(void) noexcept
{
	return g_state.negotiation_counter;
}
