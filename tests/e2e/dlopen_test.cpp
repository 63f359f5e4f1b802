// Loading the plugin as a host does: dlopen with RTLD_NOW, every export by name.
#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_loader.h"
#include "test_support.h"

namespace {

// The global names of the plugin's version script.
std::vector<std::string> expected_exports()
{
	// If the map cannot be opened the list stays empty, which the caller's check on the number of
	// names catches.
	std::ifstream in(POE_EXPORTS_MAP);
	// Matches a line holding one identifier and a semicolon, such as "  plugin_init;". The
	// wildcard "*;" and the closing "};" do not match.
	const std::regex name(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s*;\s*$)");
	std::vector<std::string> names;
	bool global = false;
	for (std::string line; std::getline(in, line);) {
		// The section labels switch collecting on and off, so names listed under local: are left
		// out.
		if (line.find("global:") != std::string::npos)
			global = true;
		else if (line.find("local:") != std::string::npos)
			global = false;
		std::smatch match;
		if (global && std::regex_match(line, match, name))
			names.push_back(match[1]);
	}
	return names;
}

// The header's pointer types are those of its declarations, noexcept
// included, so that a C++ host can keep what dlsym gives it in them.
static_assert(std::is_same_v<decltype(&::plugin_init), poe_plugin_init_fn>);
// decltype does not evaluate its operand, so these checks need no plugin symbol when the test is
// linked.
static_assert(std::is_same_v<decltype(&::plugin_init_dbus), poe_plugin_init_dbus_fn>);
static_assert(std::is_same_v<decltype(&::plugin_exit), poe_plugin_exit_fn>);
static_assert(std::is_same_v<decltype(&::get_hw_poe_class), poe_get_hw_poe_class_fn>);
static_assert(std::is_same_v<decltype(&::get_sw_poe_class), poe_get_sw_poe_class_fn>);
static_assert(std::is_same_v<decltype(&::get_current_poe_class), poe_get_current_poe_class_fn>);
static_assert(std::is_same_v<decltype(&::get_requested_power), poe_get_requested_power_fn>);
static_assert(std::is_same_v<decltype(&::get_received_power), poe_get_received_power_fn>);
static_assert(std::is_same_v<decltype(&::get_power_status), poe_get_power_status_fn>);
static_assert(
	std::is_same_v<decltype(&::get_power_status_string), poe_get_power_status_string_fn>);
static_assert(
	std::is_same_v<decltype(&::get_negotiation_counter), poe_get_negotiation_counter_fn>);
static_assert(
	std::is_same_v<decltype(&::handle_gpio_add_gpio_pin), poe_handle_gpio_add_gpio_pin_fn>);
static_assert(
	std::is_same_v<decltype(&::handle_gpio_get_pin_count), poe_handle_gpio_get_pin_count_fn>);
static_assert(std::is_same_v<decltype(&::handle_gpio_get_port), poe_handle_gpio_get_port_fn>);
static_assert(std::is_same_v<decltype(&::handle_gpio_finalize), poe_handle_gpio_finalize_fn>);
static_assert(std::is_same_v<decltype(&::on_proxy_acquired), poe_on_proxy_acquired_fn>);

TEST(Dlopen, ResolvesEveryExportAndStartsAtLoadValues)
{
	test::fatal_glib_warnings();
	// RTLD_NOW makes an unresolved function symbol fail here instead of at its first call, and
	// RTLD_LOCAL keeps the exports out of the global scope, so they are reached through the
	// handle.
	void *plugin = dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(plugin, nullptr) << dlerror();

	const auto names = expected_exports();
	// A new export has to be counted here as well as in the map. The check also keeps the loop
	// below from passing on an empty or half-parsed list.
	ASSERT_EQ(names.size(), 16u);
	for (const std::string &name : names)
		EXPECT_NE(dlsym(plugin, name.c_str()), nullptr) << name << ": " << dlerror();
	EXPECT_EQ(dlsym(plugin, "negotiation_log_append"), nullptr) << "internals stay hidden";

	host::PluginApi p;
	// resolve_exports returns an empty string on success; comparing with it prints the returned
	// text on failure.
	ASSERT_EQ(host::resolve_exports(plugin, &p), "");
	// These getters run before any init call, so they show the values the library starts with.
	EXPECT_EQ(p.get_hw_poe_class(), -1);
	EXPECT_EQ(p.get_received_power(), 0.0);
	// D-Bus init without a prior plugin_init, and a second exit after the first, both have to be
	// harmless. dlclose then has to succeed on the plugin that was shut down twice.
	p.plugin_init_dbus();
	p.plugin_exit();
	p.plugin_exit();
	EXPECT_EQ(dlclose(plugin), 0);
}

}  // namespace
