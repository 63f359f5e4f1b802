// A plugin build as a host sees it: loaded with dlopen, reached through the
// exports of poe_power_plugin.h resolved by name.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include "poe_power_plugin.h"

namespace test {

// Every entry point a host resolves; null where the library lacks it.
struct PluginExports {
	decltype(&::plugin_init) init = nullptr;
	decltype(&::plugin_init_dbus) init_dbus = nullptr;
	decltype(&::plugin_exit) exit = nullptr;
	decltype(&::get_hw_poe_class) hw_class = nullptr;
	decltype(&::get_sw_poe_class) sw_class = nullptr;
	decltype(&::get_current_poe_class) current_class = nullptr;
	decltype(&::get_requested_power) requested = nullptr;
	decltype(&::get_received_power) received = nullptr;
	decltype(&::get_power_status) status = nullptr;
	decltype(&::get_power_status_string) status_string = nullptr;
	decltype(&::get_negotiation_counter) counter = nullptr;
	decltype(&::handle_gpio_add_gpio_pin) add_pin = nullptr;
	decltype(&::handle_gpio_get_pin_count) pin_count = nullptr;
	decltype(&::handle_gpio_get_port) port = nullptr;
	decltype(&::handle_gpio_finalize) finalize = nullptr;
	decltype(&::on_proxy_acquired) proxy_acquired = nullptr;
};

// Resolves every entry point in `handle` into `out`; the names of those it
// did not find.
std::vector<std::string> resolve_exports(void *handle, PluginExports *out);

// `name` in `handle` as a `Function`; null when absent.
template <class Function>
Function symbol(void *handle, const char *name)
{
	return reinterpret_cast<Function>(dlsym(handle, name));
}

// The global names of a linker version script (src/exports.map), in order.
std::vector<std::string> version_script_names(const std::string &path);

}  // namespace test
