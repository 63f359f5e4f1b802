// Loading the plugin as a host does: dlopen with RTLD_NOW, every export by name.
#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_loader.h"
#include "test_support.h"

namespace {

// The global names of the plugin's version script.
std::vector<std::string> expected_exports()
{
	std::ifstream in(POE_EXPORTS_MAP);
	const std::regex name(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s*;\s*$)");
	std::vector<std::string> names;
	bool global = false;
	for (std::string line; std::getline(in, line);) {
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

TEST(Dlopen, ResolvesEveryExportAndStartsAtLoadValues)
{
	test::fatal_glib_warnings();
	void *plugin = dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(plugin, nullptr) << dlerror();

	const auto names = expected_exports();
	ASSERT_EQ(names.size(), 16u);
	for (const std::string &name : names)
		EXPECT_NE(dlsym(plugin, name.c_str()), nullptr) << name << ": " << dlerror();
	EXPECT_EQ(dlsym(plugin, "negotiation_log_append"), nullptr) << "internals stay hidden";

	host::PluginApi p;
	ASSERT_EQ(host::resolve_exports(plugin, &p), "");
	EXPECT_EQ(p.get_hw_poe_class(), -1);
	EXPECT_EQ(p.get_received_power(), 0.0);
	p.plugin_init_dbus();
	p.plugin_exit();
	p.plugin_exit();
	EXPECT_EQ(dlclose(plugin), 0);
}

}  // namespace
