#include "lldp/power_units.h"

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

}  // namespace poe::lldp

namespace poe::lldp {

bool allocation_in_range(long long deciwatts) noexcept
{
	return deciwatts >= 0 && deciwatts <= kMaxAllocationDeciwatts;
}

bool allocation_accepted(double watts, double requested_watts) noexcept
{
	return watts >= requested_watts;
}

}  // namespace poe::lldp
