// Loads the power plugin by path and resolves its exported functions by
// name, as any host must.
#pragma once

#include <string>

#include "poe_power_plugin.h"

namespace host {

// The plugin's 16 exported functions.
struct PluginApi {
	decltype(&::plugin_init) plugin_init = nullptr;
	decltype(&::plugin_init_dbus) plugin_init_dbus = nullptr;
	decltype(&::plugin_exit) plugin_exit = nullptr;
	decltype(&::get_hw_poe_class) get_hw_poe_class = nullptr;
	decltype(&::get_sw_poe_class) get_sw_poe_class = nullptr;
	decltype(&::get_current_poe_class) get_current_poe_class = nullptr;
	decltype(&::get_requested_power) get_requested_power = nullptr;
	decltype(&::get_received_power) get_received_power = nullptr;
	decltype(&::get_power_status) get_power_status = nullptr;
	decltype(&::get_power_status_string) get_power_status_string = nullptr;
	decltype(&::get_negotiation_counter) get_negotiation_counter = nullptr;
	decltype(&::handle_gpio_add_gpio_pin) handle_gpio_add_gpio_pin = nullptr;
	decltype(&::handle_gpio_get_pin_count) handle_gpio_get_pin_count = nullptr;
	decltype(&::handle_gpio_get_port) handle_gpio_get_port = nullptr;
	decltype(&::handle_gpio_finalize) handle_gpio_finalize = nullptr;
	decltype(&::on_proxy_acquired) on_proxy_acquired = nullptr;
};

// Resolves the 16 names in `handle` into `*api`; the names it did not find,
// comma-separated, or "" when none is missing.
std::string resolve_exports(void *handle, PluginApi *api);

enum class LoadError {
	None,
	CannotOpen,      // dlopen failed: missing file, not a library, unresolved symbols
	MissingExports,  // opened, but one or more of the 16 names are not there
};

// The library stays loaded from a successful load() until unload() (or the
// destructor); a failed load leaves nothing loaded, and a second load
// unloads the first.
class LoadedPlugin {
public:
	LoadedPlugin() = default;
	~LoadedPlugin();
	LoadedPlugin(const LoadedPlugin &) = delete;
	LoadedPlugin &operator=(const LoadedPlugin &) = delete;

	// On failure, *message says why: dlopen's text, or every missing name.
	LoadError load(const char *path, std::string *message);
	const PluginApi &api() const { return api_; }
	// False with *message set when dlclose reports an error.
	bool unload(std::string *message);

private:
	void *handle_ = nullptr;
	PluginApi api_;
};

}  // namespace host
