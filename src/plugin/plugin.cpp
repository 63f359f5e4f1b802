// plugin_init and plugin_exit: the order of start-up and shut-down.
#include "budget/budget.h"
#include "detection/hw_class.h"
#include "plugin/config.h"
#include "core/host_calls.h"
#include "core/log.h"
#include "core/state.h"
#include "core/stream.h"
#include "history/store.h"
#include "lldp/link.h"
#include "poe_power_plugin.h"

namespace poe::plugin {
using core::g_state;
using core::log_msg;

namespace {

// Start-up after the reset of the state: configuration, the store and the
// hardware class (or the class file), then the first budget. `error` is
// plugin_init's error slot.
int run_init(const char *user, GKeyFile *key_file, const char *config_path, GError **error)
{
	if (!read_configuration(key_file, config_path, error))
		return 0;

	if (handle_gpio_get_pin_count() > 0 || g_state.power_class_path) {
		// Only devices that detect their class themselves keep a history.
		if (!history::setup_persistent(user)) {
			log_msg(LOG_ERR, "Failed to setup persistent for power status");
			return 0;
		}
		if (!history::read_negotiation_counter()) {
			log_msg(LOG_ERR, "Failed to read negotiation counter");
			return 0;
		}

		detection::detect_hw_class();
	} else if (!detection::read_class_file()) {
		log_msg(LOG_ERR, "Failed to read poeclass from file");
		return 0;
	}
	return budget::publish_first_budget();
}

// What plugin_exit releases, in its order, each field cleared at once; a
// host call still in progress then finds the plugin ended.
void release_held() noexcept
{
	core::note_plugin_exit();
	handle_gpio_finalize();
	history::close_negotiation_log();
	lldp::lldp_release_link();
	core::close_stream(&g_state.power_allowed_file);
	g_clear_pointer(&g_state.power_class_path, g_free);
	g_clear_pointer(&g_state.shortfall_entries, g_free);  // points into the table
	g_clear_pointer(&g_state.too_little_power_table, g_strfreev);
}

}  // namespace
}  // namespace poe::plugin

using poe::core::g_state;

extern "C" int plugin_init(const char *user, const char *config_path,
			   poe_set_extra_power_cb set_extra_power_cb,
			   poe_power_changed_cb power_changed_cb) noexcept
{
	if (!user || !config_path || !set_extra_power_cb || !power_changed_cb) {
		poe::core::log_msg(LOG_ERR, "plugin_init called with a null argument");
		return 0;
	}

	// Called again without plugin_exit, start from nothing held: the pins
	// would be added a second time and the earlier streams, texts and link
	// lost or left running against the new state.
	poe::plugin::release_held();

	g_state.sw_poe_class = -1;
	g_state.hw_poe_class = -1;
	g_state.received_power = -1.0;
	g_state.idle_power_valid = 0;
	g_state.lldp_negotiated = 0;
	g_state.negotiation_counter = 0;
	g_state.set_extra_power_cb = set_extra_power_cb;
	g_state.power_changed_cb = power_changed_cb;

	g_autoptr(GKeyFile) key_file = g_key_file_new();
	g_autoptr(GError) error = nullptr;
	return poe::plugin::run_init(user, key_file, config_path, &error);
}

extern "C" void plugin_exit(void) noexcept
{
	poe::plugin::release_held();
}
