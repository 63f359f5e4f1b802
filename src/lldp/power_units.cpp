#include "lldp/power_units.h"

#include <cstdio>

namespace poe::lldp {

bool request_deciwatts(double requested_watts, int *deciwatts) noexcept
{
	if (!(requested_watts > 0.0))
		return false;
	// Clamped before the conversion, so no product can overflow the int.
	const double product = requested_watts * 10.0;
	*deciwatts = product < 255.0 ? static_cast<int>(product) : 255;
	return true;
}

int allocation_class(double watts) noexcept
{
	return watts < 13.0 ? 3 : 4;
}

bool allowed_power_in_range(double watts) noexcept
{
	return watts >= 0.0 && watts <= 25.5;
}

int milliwatts(double watts) noexcept
{
	return static_cast<int>(watts * 1000.0);
}

int allowed_power_text(int mw, char (&text)[kAllowedPowerTextSize]) noexcept
{
	const int length = std::snprintf(text, sizeof text, "%d", mw);
	return length >= 1 && length <= 6 ? length : 0;
}

}  // namespace poe::lldp
