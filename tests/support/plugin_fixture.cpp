#include "plugin_fixture.h"

#include "frame/paths.h"
#include "frame/state.h"
#include "history/file_ops.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace test {

void reset_plugin()
{
	plugin_exit();
	poe::g_state = poe::PluginState{};
	poe::paths::override_for_testing(nullptr, nullptr);
	poe::history::set_file_ops_for_testing(nullptr);
}

void PluginTest::SetUp()
{
	reset_plugin();
	// Never the real store or class file: a start-up with pins or a class
	// attribute sets up the store.
	poe::paths::override_for_testing((dir_.path() / "persistent").c_str(),
					 (dir_.path() / "poeclass").c_str());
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
