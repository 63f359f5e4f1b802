// The plugin's answers to its queries at one moment, as the events and the
// metrics show them.
#pragma once

#include <optional>

#include "plugin_loader.h"
#include "status_format.h"

namespace host {

// `extra_power`: the budget the host applied last, none before the first.
StatusSnapshot read_status(const PluginApi &api, std::optional<double> extra_power);

}  // namespace host
