// Conversions between the plugin's watts and the daemon's deciwatts and the
// allowed-power attribute's milliwatts; pure, no I/O.
#pragma once

#include <cstddef>

namespace poe::lldp {

// The SetPoeRequested argument for a configured request: false when nothing
// is to be sent (not greater than 0 W, NaN included); otherwise the
// deciwatts, truncated, 255 from 25.5 W on.
bool request_deciwatts(double requested_watts, int *deciwatts) noexcept;

// The PoE class an LLDP allocation stands for.
int allocation_class(double watts) noexcept;

// The allowed-power attribute takes 0 to 25.5 W, both ends included.
bool allowed_power_in_range(double watts) noexcept;

// Whole milliwatts, truncated toward zero, of a power in that range.
int milliwatts(double watts) noexcept;

// Formats `mw` with "%d" into the 7-byte buffer; the length, or 0 when the
// text would not be 1 to 6 characters long.
inline constexpr std::size_t kAllowedPowerTextSize = 7;
int allowed_power_text(int mw, char (&text)[kAllowedPowerTextSize]) noexcept;

}  // namespace poe::lldp
