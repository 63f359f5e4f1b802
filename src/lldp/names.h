// Where the LLDP daemon is found on the system bus.
#pragma once

namespace poe::lldp {

inline constexpr char kBusName[] = "com.vexo.linkneg";
inline constexpr char kObjectPath[] = "/com/vexo/linknegd";
inline constexpr char kInterface[] = "com.vexo.linkneg";

}  // namespace poe::lldp
