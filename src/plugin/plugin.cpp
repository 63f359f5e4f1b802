// plugin_init and plugin_exit: the order of start-up and shut-down.
#include "budget/allowed_power.h"
#include "budget/budget.h"
#include "budget/host_calls.h"
#include "core/log.h"
#include "core/state.h"
#include "detection/hw_class.h"
#include "history/store.h"
#include "lldp/link.h"
#include "plugin/config.h"
#include "poe_power_plugin.h"
#include "status/shortfall_table.h"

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

	const char *class_path = g_state.plugin.power_class_path;
	if (handle_gpio_get_pin_count() > 0 || class_path) {
		// Only devices that detect their class themselves keep a history.
		if (!history::setup_persistent(user)) {
			log_msg(LOG_ERR, "Failed to setup persistent for power status");
			return 0;
		}
		if (!history::read_negotiation_counter()) {
			log_msg(LOG_ERR, "Failed to read negotiation counter");
			return 0;
		}

		detection::detect_hw_class(class_path, lldp::uses_lldp());
	} else if (!detection::read_class_file()) {
		log_msg(LOG_ERR, "Failed to read poeclass from file");
		return 0;
	}
	return budget::publish_first_budget(core::answers().received_power);
}

// What plugin_exit releases, in its order, each field cleared at once; a
// host call still in progress then finds the plugin ended.
void release_held() noexcept
{
	budget::note_plugin_exit();
	handle_gpio_finalize();
	history::close_negotiation_log();
	lldp::lldp_release_link();
	budget::close_power_allowed();
	g_clear_pointer(&g_state.plugin.power_class_path, g_free);
	status::release_shortfall_table();
}

}  // namespace
}  // namespace poe::plugin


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

	poe::core::start_answers();
	poe::budget::forget_idle_power();
	poe::lldp::forget_negotiation();
	poe::history::reset_negotiation_counter();
	poe::budget::keep_host_callbacks(set_extra_power_cb, power_changed_cb);

	g_autoptr(GKeyFile) key_file = g_key_file_new();
	g_autoptr(GError) error = nullptr;
	return poe::plugin::run_init(user, key_file, config_path, &error);
}

extern "C" void plugin_exit(void) noexcept
{
	poe::plugin::release_held();
}
