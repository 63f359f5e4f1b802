// Conversions between the plugin's watts and the daemon's deciwatts; pure,
// no I/O.
#pragma once

namespace poe::lldp {

// The SetPoeRequested argument for a configured request: false when nothing
// is to be sent (not greater than 0 W, NaN included); otherwise the
// deciwatts, truncated, 255 from 25.5 W on.
bool request_deciwatts(double requested_watts, int *deciwatts) noexcept;

// The PoE class an LLDP allocation stands for.
int allocation_class(double watts) noexcept;

}  // namespace poe::lldp
