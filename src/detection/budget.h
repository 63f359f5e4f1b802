// The power budget handed to the host: the extra-power rule, and the one
// hand-over that the first budget and every allocation change go through.
#pragma once

namespace poe {

// Power beyond the idle power, never negative (0.0 for a NaN as well).
double extra_power(double received, double idle) noexcept;

// plugin_init's last step: hands over the first budget when the idle power is
// configured and a class granted power. 0 when the host refuses it, or ends
// the plugin from inside the callback.
int publish_first_budget() noexcept;

// After an allocation change or a settled negotiation: hands over the budget
// of the allocation. A refusal is logged and changes nothing else. False when
// the host ended the plugin from inside the callback: return at once.
[[nodiscard]] bool hand_allocation_budget() noexcept;

}  // namespace poe
