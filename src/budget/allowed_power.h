// The allowed-power attribute at CameraPowerAllowedPath: whole milliwatts as
// decimal text, with no sign, no leading zeros and no line end. Opened by the
// configuration, read back after a four-pin class, written by each publication
// of an LLDP allocation.
#pragma once

#include <cstddef>

#include "core/state.h"
#include "core/stream.h"

namespace poe::budget {

// Opens the attribute for reading back and writing; it stays closed when it
// cannot be opened.
void open_power_allowed(const char *path) noexcept;

// plugin_exit's: closed, and nothing written to it any more.
inline void close_power_allowed() noexcept
{
	core::close_stream(&core::g_state.budget.power_allowed_file);
}

// After a four-pin class: the value in the attribute may raise
// received_power, never lower it.
void read_power_allowed() noexcept;

// Writes the allowed power in milliwatts at the stream's position, with one
// write and a flush; a power outside 0 to POE_ALLOWED_POWER_MAX_W is refused
// (logged), and so is a write the attribute does not take. Without an open
// stream it does nothing and says nothing.
void update_power_allowed(double watts) noexcept;

// Pure parts of the format.

// The milliwatts in the bytes read: like atoi, text without digits gives 0.
int allowed_milliwatts(const char *bytes, std::size_t length) noexcept;

// The attribute takes 0 to POE_ALLOWED_POWER_MAX_W, both ends included.
bool allowed_power_in_range(double watts) noexcept;

// Whole milliwatts, truncated toward zero, of a power in that range.
int milliwatts(double watts) noexcept;

// Formats `mw` with "%d" into the 7-byte buffer; the length, or 0 when the
// text would not be 1 to 6 characters long.
inline constexpr std::size_t kAllowedPowerTextSize = 7;
int allowed_power_text(int mw, char (&text)[kAllowedPowerTextSize]) noexcept;

}  // namespace poe::budget
