// Loading the plugin as a host does: dlopen with RTLD_NOW, every export by name.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_exports.h"
#include "test_support.h"

namespace {

TEST(Dlopen, ResolvesEveryExportAndStartsAtLoadValues)
{
	test::fatal_glib_warnings();
	void *plugin = dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(plugin, nullptr) << dlerror();

	const auto names = test::version_script_names(POE_EXPORTS_MAP);
	ASSERT_EQ(names.size(), 16u);
	for (const std::string &name : names)
		EXPECT_NE(dlsym(plugin, name.c_str()), nullptr) << name << ": " << dlerror();
	EXPECT_EQ(dlsym(plugin, "negotiation_log_append"), nullptr) << "internals stay hidden";

	test::PluginExports p;
	const std::vector<std::string> missing = test::resolve_exports(plugin, &p);
	ASSERT_TRUE(missing.empty()) << missing.front();
	EXPECT_EQ(p.hw_class(), -1);
	EXPECT_EQ(p.received(), 0.0);
	p.init_dbus();
	p.exit();
	p.exit();
	EXPECT_EQ(dlclose(plugin), 0);
}

}  // namespace
