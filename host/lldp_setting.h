// Whether the plugin will talk to the LLDP daemon at all: its `UseLLDP`
// key, which no query reports. A class 3 camera without LLDP has no link to
// retry, and every load of its plugin adds a history entry.
#pragma once

namespace host {

// The boolean `UseLLDP` of group "poe" in the key file at `config_path`;
// true where the key is absent, as the plugin reads it. A file or a value
// that cannot be read makes plugin_init fail, so what is said then does not
// matter: true.
bool config_uses_lldp(const char *config_path);

}  // namespace host
