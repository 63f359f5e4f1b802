// Reading the key file's group "poe" into the plugin state.
#pragma once

#include <glib.h>

namespace poe::plugin {

// Loads `path` into `key_file` and fills the plugin state and the detection
// pin set. Returns 1, or 0 when plugin_init must fail; a file that cannot
// be loaded leaves its error in `error` for plugin_init to release.
int read_configuration(GKeyFile *key_file, const char *path, GError **error) noexcept;

}  // namespace poe::plugin
