#include "budget_bound.h"

namespace host {

bool budget_applies(int lldp_class, double received_power)
{
	if (lldp_class == -1)
		return true;
	// Written so that a value that is not a number is outside too.
	return received_power >= 0.0 && received_power <= kLargestAllocation;
}

}  // namespace host
