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

// Whether the daemon's allocation can be taken: 0 to 25.5 W, what the
// allowed-power attribute accepts. Anything else is a daemon's mistake that
// must not reach the host as a budget.
inline constexpr int kMaxAllocationDeciwatts = 255;
bool allocation_in_range(long long deciwatts) noexcept;

// An allocation at or above the request is accepted.
bool allocation_accepted(double watts, double requested_watts) noexcept;

}  // namespace poe::lldp
