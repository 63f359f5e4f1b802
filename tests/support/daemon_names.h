// The LLDP daemon's names on the bus, for tests, benchmarks and fuzz
// targets: the plugin's own, and the control interface and error of the
// simulated daemon. The simulator keeps a copy of its own on purpose: as an
// independent peer it fails every bus test should the plugin's names drift.
#pragma once

#include "lldp/names.h"

namespace test {

using poe::lldp::kBusName;
using poe::lldp::kInterface;
using poe::lldp::kObjectPath;
inline constexpr char kSimControl[] = "com.vexo.linkneg.Sim";
inline constexpr char kFailedError[] = "com.vexo.linkneg.Error.Failed";

}  // namespace test
