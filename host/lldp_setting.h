// Whether the plugin will talk to the LLDP daemon at all: its `UseLLDP`
// key, which no query reports. A class 3 camera without LLDP has no link to
// retry, and every load of its plugin adds a history entry.
#pragma once

#include <optional>

namespace host {

// The boolean `UseLLDP` of group "poe" in the key file at `config_path`, by
// the plugin's rule: POE_USE_LLDP_DEFAULT where the key is absent; nothing
// where plugin_init fails on the file (it cannot be loaded, has no group
// "poe", or the value is not a boolean).
std::optional<bool> config_uses_lldp(const char *config_path);

}  // namespace host
