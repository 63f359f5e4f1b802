// Which budgets the host applies. The plugin writes an LLDP allocation to
// the allowed-power attribute only from 0 to POE_ALLOWED_POWER_MAX_W but
// hands the host the extra power of any allocation the daemon sends; the
// host takes no more than the attribute would.
#pragma once

#include "poe_power_plugin.h"

namespace host {

inline constexpr double kLargestAllocation = POE_ALLOWED_POWER_MAX_W;  // W

// Whether the budget handed over now comes from a usable source: the
// hardware class while there is no LLDP class (`lldp_class` -1), else an
// allocation (`received_power`, W) of 0 to POE_ALLOWED_POWER_MAX_W. What the queries answer
// inside set_extra_power_cb is the state the budget was worked out from.
bool budget_applies(int lldp_class, double received_power);

}  // namespace host
