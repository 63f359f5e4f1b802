#include "status/status_rules.h"

#include <cstdlib>
#include <cstring>

namespace poe {

int power_status_code(double received, double requested, double lldp_requested) noexcept
{
	if (received >= requested)
		return 0;
	if (!(received >= lldp_requested))
		return 2;
	return received > 13.0 ? 1 : 2;
}

const char *shortfall_message(char *const *table, double received, double requested) noexcept
{
	if (!(received < requested) || !table)
		return "";

	double best = 1000.0;
	const char *chosen = "";
	for (char *const *entry = table; *entry; ++entry) {
		const char *text = *entry;
		const char *semicolon = std::strchr(text, ';');
		if (!semicolon || semicolon == text)
			continue;
		const char *message = semicolon + 1;
		if (std::strlen(message) < 4)
			continue;
		// The leading number of the max_power part; strtod stops at the
		// semicolon at the latest, and no number reads as 0.0.
		const double max_power = std::strtod(text, nullptr);
		if (!(max_power >= 0.0))
			continue;
		const double distance = received - max_power;
		if (!(distance >= 0.0))
			continue;
		if (distance < best) {
			best = distance;
			chosen = message;
		}
	}
	return chosen;
}

}  // namespace poe
