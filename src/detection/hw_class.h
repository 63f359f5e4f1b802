// The hardware class, from the class attribute, the detection pins or the
// class file: start-up's last phase but for the first budget.
#pragma once

namespace poe::detection {

// The class attribute at `power_class_path` (when not null), then the
// detection pins, then the class 3 check, which records a device that will
// not negotiate (`use_lldp` false). Never fails: what cannot be determined
// stays unset (and is recorded in the history).
void detect_hw_class(const char *power_class_path, bool use_lldp) noexcept;

// The class file road for devices with neither pins nor attribute.
// 0 when the file cannot be opened or holds no integer.
int read_class_file() noexcept;

}  // namespace poe::detection
