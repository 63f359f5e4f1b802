// The status code and the shortfall lookup; pure, for the queries and tests.
#pragma once

namespace poe {

// 0: enough power; 1: short, but above 13 W and at least what LLDP asked
// for; 2: short. Comparisons with a NaN are false.
int power_status_code(double received, double requested, double lldp_requested) noexcept;

// The error_string part of the "max_power;error_string" entry whose
// max_power is the greatest not above `received`, or "" when none fits.
// Points into `table`, which is null-terminated (or null).
const char *shortfall_message(char *const *table, double received, double requested) noexcept;

}  // namespace poe
