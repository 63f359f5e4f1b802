// The host's read-only view of the plugin state.
#include "core/state.h"
#include "history/store.h"
#include "poe_power_plugin.h"
#include "status/shortfall_table.h"
#include "status/status_rules.h"

using poe::core::answers;

extern "C" int get_hw_poe_class(void) noexcept
{
	return answers().hw_poe_class;
}

extern "C" int get_sw_poe_class(void) noexcept
{
	return answers().sw_poe_class;
}

extern "C" int get_current_poe_class(void) noexcept
{
	const int sw = get_sw_poe_class();
	// A software class other than -1 wins over the detected one: 4 over a detected 3 gives 4,
	// while -1 gives 3.
	return sw != -1 ? sw : answers().hw_poe_class;
}

extern "C" double get_requested_power(void) noexcept
{
	return answers().requested_power;
}

extern "C" double get_received_power(void) noexcept
{
	return answers().received_power;
}

extern "C" int get_power_status(void) noexcept
{
	return poe::status::power_status_code(answers().received_power, answers().requested_power,
					      answers().lldp_requested_power);
}

extern "C" const char *get_power_status_string(void) noexcept
{
	// The text can lie inside the kept table, which release_shortfall_table frees, so the host
	// must not use it after plugin_exit or a further plugin_init.
	return poe::status::shortfall_message(poe::status::shortfall_entries(),
					      answers().received_power, answers().requested_power);
}

extern "C" int get_negotiation_counter(void) noexcept
{
	return poe::history::negotiation_counter();
}
