// Loading the plugin as a host does: dlopen with RTLD_NOW, every export by name.
#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> expected_exports()
{
	std::ifstream in(POE_EXPORT_LIST);
	std::vector<std::string> names;
	for (std::string name; std::getline(in, name);)
		if (!name.empty())
			names.push_back(name);
	return names;
}

TEST(Dlopen, ResolvesEveryExportAndStartsAtLoadValues)
{
	void *plugin = dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(plugin, nullptr) << dlerror();

	const auto names = expected_exports();
	ASSERT_EQ(names.size(), 16u);
	for (const std::string &name : names)
		EXPECT_NE(dlsym(plugin, name.c_str()), nullptr) << name << ": " << dlerror();
	EXPECT_EQ(dlsym(plugin, "negotiation_log_append"), nullptr) << "internals stay hidden";

	auto get_hw = reinterpret_cast<int (*)()>(dlsym(plugin, "get_hw_poe_class"));
	auto get_received = reinterpret_cast<double (*)()>(dlsym(plugin, "get_received_power"));
	auto exit_plugin = reinterpret_cast<void (*)()>(dlsym(plugin, "plugin_exit"));
	auto init_dbus = reinterpret_cast<void (*)()>(dlsym(plugin, "plugin_init_dbus"));
	EXPECT_EQ(get_hw(), -1);
	EXPECT_EQ(get_received(), 0.0);
	init_dbus();
	exit_plugin();
	exit_plugin();
	EXPECT_EQ(dlclose(plugin), 0);
}

}  // namespace
