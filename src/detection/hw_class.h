// The hardware class and the first power budget: the last steps of start-up.
#pragma once

namespace poe {

// Class attribute, then detection pins, then the class 3 check. Never fails:
// what cannot be determined stays unset (and is recorded in the history).
void detect_hw_class() noexcept;

// The class file road for devices with neither pins nor attribute.
// 0 when the file cannot be opened or holds no integer.
int read_class_file() noexcept;

// Hands the host the first extra power. 0 when the host refuses it.
int publish_first_budget() noexcept;

// After a four-pin class: the allowed-power file may raise received_power.
void read_power_allowed() noexcept;

}  // namespace poe
