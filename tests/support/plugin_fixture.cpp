#include "plugin_fixture.h"

#include "frame/paths.h"
#include "frame/state.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace test {

void reset_plugin()
{
	plugin_exit();
	poe::g_state = poe::PluginState{};
	poe::paths::override_for_testing(nullptr, nullptr);
}

void PluginTest::SetUp()
{
	reset_plugin();
	ugpio_double::reset();
	HostRecorder::reset();
	clear_log();
}

void PluginTest::TearDown()
{
	reset_plugin();
	ugpio_double::reset();
}

std::string PluginTest::config(const std::string &body, bool raw)
{
	return dir_.write("plugin.conf", raw ? body : "[poe]\n" + body);
}

}  // namespace test
