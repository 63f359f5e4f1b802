// Where the LLDP daemon is found on the system bus: the public header's
// names, so that the plugin and its hosts share one definition.
#pragma once

#include "poe_power_plugin.h"

namespace poe::lldp {

inline constexpr char kBusName[] = POE_LLDP_BUS_NAME;
inline constexpr char kObjectPath[] = POE_LLDP_OBJECT_PATH;
inline constexpr char kInterface[] = POE_LLDP_INTERFACE;

}  // namespace poe::lldp
