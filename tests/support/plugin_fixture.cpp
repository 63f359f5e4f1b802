#include "plugin_fixture.h"

#include "ugpio_double.h"

namespace test {

void PluginTest::SetUp()
{
	fatal_glib_warnings();
	// Never the real store or class file: a start-up with pins or a class
	// attribute sets up the store.
	reset_plugin((dir_.path() / "persistent").c_str(), (dir_.path() / "poeclass").c_str());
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
