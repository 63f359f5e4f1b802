/*
 * Runs the plugin's status queries one after another into a snapshot; the function pointers it
 * calls must be resolved.
 */
#include "plugin_status.h"

namespace host {

StatusSnapshot read_status(const PluginApi &api, std::optional<double> extra_power)
{
	StatusSnapshot s;
	s.current_class = api.get_current_poe_class();
	s.hw_class = api.get_hw_poe_class();
	s.lldp_class = api.get_sw_poe_class();
	s.requested_power = api.get_requested_power();
	s.received_power = api.get_received_power();
	s.power_status = api.get_power_status();
	// Copied, since the plugin's text lasts only until plugin_exit; null becomes empty.
	const char *shortfall = api.get_power_status_string();
	s.shortfall = shortfall ? shortfall : "";
	s.extra_power = extra_power;
	s.negotiation_counter = api.get_negotiation_counter();
	return s;
}

}  // namespace host
