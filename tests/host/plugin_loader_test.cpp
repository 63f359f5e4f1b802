// The host's loader: every load it makes is undone by one unload.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "plugin_loader.h"

namespace {

bool still_mapped(const char *path)
{
	// RTLD_NOLOAD yields a handle when the library is already resident and loads nothing. A hit
	// still adds a reference, so it is closed again to leave the count as it was.
	void *handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
	if (!handle)
		return false;
	(void)dlclose(handle);
	return true;
}

TEST(PluginLoader, ASecondLoadReplacesTheFirst)
{
	std::string message;
	{
		host::LoadedPlugin plugin;
		ASSERT_EQ(plugin.load(POE_FAKE_PLUGIN, &message), host::LoadError::None) << message;
		// No unload comes between: if the first handle were not released here, the single unload
		// below would leave one reference and the library mapped.
		ASSERT_EQ(plugin.load(POE_FAKE_PLUGIN, &message), host::LoadError::None) << message;
		EXPECT_NE(plugin.api().plugin_init, nullptr);
		ASSERT_TRUE(plugin.unload(&message)) << message;
		EXPECT_FALSE(still_mapped(POE_FAKE_PLUGIN)) << "the first handle was lost";
	}
	EXPECT_FALSE(still_mapped(POE_FAKE_PLUGIN));
}

TEST(PluginLoader, AFailedLoadLeavesNothingLoaded)
{
	std::string message;
	host::LoadedPlugin plugin;
	EXPECT_EQ(plugin.load(POE_FAKE_PLUGIN_LACKING, &message), host::LoadError::MissingExports);
	EXPECT_FALSE(message.empty());
	EXPECT_FALSE(still_mapped(POE_FAKE_PLUGIN_LACKING));
}

}  // namespace
