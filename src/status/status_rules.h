// The status code and the shortfall lookup; pure, for the queries and tests.
#pragma once

namespace poe::status {

// 0: enough power; 1: short, but above 13 W and at least what LLDP asked
// for; 2: short. Comparisons with a NaN are false.
int power_status_code(double received, double requested, double lldp_requested) noexcept;

// A "max_power;error_string" text of the shortfall table that a lookup can
// choose, its number read once.
struct ShortfallEntry {
	double max_power;     // at least 0
	const char *message;  // into the text, after its first semicolon; null ends a table
};

// The choosable entries of `texts` (null-terminated, or null), in their
// order: null for null `texts`, else ended by an entry without a message.
// It points into `texts`, which must outlive it; released with g_free.
ShortfallEntry *parse_shortfall_table(char *const *texts) noexcept;

// The message of the entry whose max_power is the greatest not above
// `received` (the first of equals), or "" when none fits or none is short.
const char *shortfall_message(const ShortfallEntry *table, double received,
			      double requested) noexcept;

}  // namespace poe::status
