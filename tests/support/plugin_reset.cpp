/*
 * Shuts the plugin down while its old state, paths and file operations are still in place, then
 * replaces all three.
 */
#include "plugin_reset.h"

#include "core/paths.h"
#include "core/state.h"
#include "history/file_ops.h"
#include "poe_power_plugin.h"

namespace test {

void reset_plugin(const char *store_dir, const char *class_file, const poe::history::FileOps *ops)
{
	plugin_exit();
	poe::core::g_state = poe::core::PluginState{};
	poe::core::paths::override_for_testing(store_dir, class_file);
	poe::history::set_file_ops_for_testing(ops);
}

}  // namespace test
