/*
 * Fills a table of host-facing functions from a dlopen handle, and reads the exported names out of
 * a linker version script as plain text. resolve_exports pairs each name with a field and hands
 * both to resolve, which takes the pointer type from the field. A missing name leaves its field
 * null and joins the returned list, so one run reports every gap.
 */
#include "plugin_exports.h"

#include <fstream>
#include <regex>

namespace test {
namespace {

template <class Function>
void resolve(void *handle, const char *name, Function *out, std::vector<std::string> *missing)
{
	*out = symbol<Function>(handle, name);
	if (!*out)
		missing->push_back(name);
}

}  // namespace

std::vector<std::string> resolve_exports(void *handle, PluginExports *out)
{
	std::vector<std::string> missing;
	resolve(handle, "plugin_init", &out->init, &missing);
	resolve(handle, "plugin_init_dbus", &out->init_dbus, &missing);
	resolve(handle, "plugin_exit", &out->exit, &missing);
	resolve(handle, "get_hw_poe_class", &out->hw_class, &missing);
	resolve(handle, "get_sw_poe_class", &out->sw_class, &missing);
	resolve(handle, "get_current_poe_class", &out->current_class, &missing);
	resolve(handle, "get_requested_power", &out->requested, &missing);
	resolve(handle, "get_received_power", &out->received, &missing);
	resolve(handle, "get_power_status", &out->status, &missing);
	resolve(handle, "get_power_status_string", &out->status_string, &missing);
	resolve(handle, "get_negotiation_counter", &out->counter, &missing);
	resolve(handle, "handle_gpio_add_gpio_pin", &out->add_pin, &missing);
	resolve(handle, "handle_gpio_get_pin_count", &out->pin_count, &missing);
	resolve(handle, "handle_gpio_get_port", &out->port, &missing);
	resolve(handle, "handle_gpio_finalize", &out->finalize, &missing);
	resolve(handle, "on_proxy_acquired", &out->proxy_acquired, &missing);
	return missing;
}

std::vector<std::string> version_script_names(const std::string &path)
{
	std::ifstream in(path);
	// A name must stand alone on its line: "  plugin_init;" yields "plugin_init", while "*;" or a
	// name followed by a comment is skipped.
	const std::regex name(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s*;\s*$)");
	std::vector<std::string> names;
	bool global = false;
	for (std::string line; std::getline(in, line);) {
		if (line.find("global:") != std::string::npos)
			global = true;
		else if (line.find("local:") != std::string::npos)
			global = false;
		// A label line reaches this test too, but its colon keeps it from matching.
		std::smatch match;
		if (global && std::regex_match(line, match, name))
			names.push_back(match[1]);
	}
	return names;
}

}  // namespace test
