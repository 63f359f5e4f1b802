/*
 * Turns received and requested watts into a status code and picks the configured message that fits
 * a shortfall. The configured texts are parsed once into a table of thresholds with pointers into
 * those texts. Each lookup then scans the table up to the entry without a message, so a query
 * neither allocates nor parses numbers.
 */
#include "status/status_rules.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>

namespace poe::status {

int power_status_code(double received, double requested, double lldp_requested) noexcept
{
	if (received >= requested)
		return 0;
	// Negated rather than written as <, so that a NaN in `received` or `lldp_requested` gives 2.
	if (!(received >= lldp_requested))
		return 2;
	// With 25.5 requested and 12 asked for over LLDP, 20 received gives 1, but exactly 13.0 gives
	// 2.
	return received > 13.0 ? 1 : 2;
}

ShortfallEntry *parse_shortfall_table(char *const *texts) noexcept
{
	if (!texts)
		return nullptr;
	std::size_t count = 0;
	while (texts[count])
		++count;
	// The extra slot is for the terminator, needed even when every text is kept; skipped texts
	// just leave slots unused at the end.
	ShortfallEntry *table = g_new(ShortfallEntry, count + 1);
	ShortfallEntry *next = table;
	for (char *const *entry = texts; *entry; ++entry) {
		const char *text = *entry;
		const char *semicolon = std::strchr(text, ';');
		if (!semicolon || semicolon == text)
			continue;
		const char *message = semicolon + 1;
		// Counts bytes: "13;abc" is dropped, "13;abcd" is kept.
		if (std::strlen(message) < 4)
			continue;
		// The leading number of the max_power part, in the process's
		// locale; strtod stops at the semicolon at the latest, and no
		// number reads as 0.0.
		const double max_power = std::strtod(text, nullptr);
		// Negated so that a NaN, which strtod accepts as text, is dropped together with the
		// negative numbers.
		if (!(max_power >= 0.0))
			continue;
		*next++ = {max_power, message};
	}
	*next = {0.0, nullptr};
	return table;
}

const char *shortfall_message(const ShortfallEntry *table, double received,
			      double requested) noexcept
{
	if (!(received < requested) || !table)
		return "";

	// Also a limit: an entry 1000 W or more below `received` is not chosen.
	double best = 1000.0;
	const char *chosen = "";
	for (const ShortfallEntry *entry = table; entry->message; ++entry) {
		const double distance = received - entry->max_power;
		// The strict < keeps the first of equal entries. With 13.0 received, entries at 6.5 and 13
		// lie 6.5 and 0 away, so the second wins; one at 20 gives -7 and is passed over.
		if (distance >= 0.0 && distance < best) {
			best = distance;
			chosen = entry->message;
		}
	}
	return chosen;
}

}  // namespace poe::status
