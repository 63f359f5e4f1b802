// The power budget published to the host and the allowed-power attribute:
// the extra-power rule, the first budget, and the one publication that every
// LLDP allocation the plugin takes goes through.
#pragma once

#include <optional>

#include "core/state.h"

namespace poe::budget {

// "%.1f" of `watts`, without printf's floating-point path when `watts` is a
// whole number of deciwatts (every allocation is); any other value takes
// that path. Wide enough for any finite double.
constexpr int kTenthsText = 320;
void format_tenths(char (&text)[kTenthsText], double watts) noexcept;

// Power beyond the idle power, never negative (0.0 for a NaN as well).
double extra_power(double received, double idle) noexcept;

// plugin_init's first step: no idle power configured, so none is handed on
// until the configuration says otherwise.
inline void forget_idle_power() noexcept
{
	core::g_state.budget.idle_power_valid = 0;
}

// The configuration's idle power: `watts` (0.0 when absent); `configured`
// when it was set, and then it is greater than 0.
inline void set_idle_power(double watts, bool configured) noexcept
{
	core::g_state.budget.idle_power = watts;
	if (configured)
		core::g_state.budget.idle_power_valid = 1;
}

// plugin_init's last step: publishes `received`, the first budget, when the
// idle power is configured and a class granted power. 0 when the host
// refuses it, or ends the plugin from inside the callback.
int publish_first_budget(double received) noexcept;

// Where the allocation comes from: a PoeStable signal announces itself in
// the log, an exchange has already logged its reply.
enum class AllocationFrom { Signal, Exchange };

// An allocation, published when it differs from the last one published:
// with the idle power configured, the extra power to the host and the
// allowed power to the attribute (when open). A refusal by either is logged
// and the value still counts as published, so it is not tried again until
// another has come. False when the host ended the plugin from inside its
// callback: return at once.
[[nodiscard]] bool publish_allocation(double watts, AllocationFrom from) noexcept;

// The last step of every allocation the link takes: the host told that the
// status changed, then `published`, when there is one, published as above
// (an exchange that did not accept its allocation has none). False when the
// host ended the plugin from inside a callback.
[[nodiscard]] bool announce_allocation(std::optional<double> published,
				       AllocationFrom from) noexcept;

}  // namespace poe::budget
