#include "lldp/allocation.h"

#include "budget/budget.h"
#include "core/log.h"
#include "core/state.h"
#include "history/log_append.h"
#include "lldp/link.h"
#include "lldp/power_units.h"

namespace poe::lldp {
using core::g_state;
using core::log_msg;

namespace {

// Losing an accepted allocation is recorded once, not again while it stays
// below the request.
void follow_acceptance(double watts)
{
	const core::Answers &now = core::answers();
	if (allocation_accepted(watts, now.lldp_requested_power)) {
		g_state.lldp.lldp_negotiated = 1;
	} else if (g_state.lldp.lldp_negotiated) {
		g_state.lldp.lldp_negotiated = 0;
		if (!history::negotiation_log_append("SW", now.requested_power, watts))
			log_msg(LOG_WARNING, "Failed to append to negotiation counter");
	}
}

}  // namespace

double take_allocation(gint32 deciwatts) noexcept
{
	const double watts = deciwatts / 10.0;
	core::set_received_power(watts);
	core::set_sw_poe_class(allocation_class(watts));
	return watts;
}

bool read_poe_stable(GVariant *parameters, gint32 *deciwatts) noexcept
{
	// Reading another type as "(i)" would be a programming error (a GLib
	// critical). Nor is it 0 W: a daemon that speaks another type must not
	// cut the device to its idle power.
	// A literal type string needs none of G_VARIANT_TYPE's checking call.
	if (!parameters ||
	    !g_variant_is_of_type(parameters, reinterpret_cast<const GVariantType *>("(i)"))) {
		log_msg(LOG_WARNING, "Ignoring PoeStable of type %s, expected (i)",
			parameters ? g_variant_get_type_string(parameters) : "()");
		return false;
	}
	g_variant_get(parameters, "(i)", deciwatts);
	if (!allocation_in_range(*deciwatts)) {
		log_msg(LOG_WARNING, "Ignoring PoeStable of %d dW, outside 0 to %d dW", *deciwatts,
			kMaxAllocationDeciwatts);
		return false;
	}
	return true;
}

bool follow_signal_allocation(gint32 deciwatts) noexcept
{
	const double watts = take_allocation(deciwatts);
	follow_acceptance(watts);
	return budget::announce_allocation(watts, budget::AllocationFrom::Signal);
}

void follow_poe_stable(GVariant *parameters) noexcept
{
	gint32 deciwatts = 0;
	if (read_poe_stable(parameters, &deciwatts))
		lldp_link_signal(deciwatts);
}

}  // namespace poe::lldp

using poe::core::g_state;

extern "C" void on_poe_stable(GDBusConnection *, const gchar *sender, const gchar *,
			      const gchar *, const gchar *, GVariant *parameters, gpointer) noexcept
{
	// Only the daemon is heard: where GLib does not check the sender of a
	// signal subscribed by well-known name, anyone on the bus could send it.
	if (!poe::lldp::lldp_signal_from_daemon(sender))
		return;
	poe::lldp::follow_poe_stable(parameters);
}

extern "C" gboolean lldp_negotiation_end(gpointer) noexcept
{
	g_state.lldp.negotiation_timer = 0;  // this run ends the source

	if (!g_state.lldp.lldp_proxy) {
		poe::core::log_msg(LOG_ERR, "lldp_negotiation_end(): No proxy %p", nullptr);
		return G_SOURCE_REMOVE;
	}
	poe::lldp::lldp_link_timer();
	return G_SOURCE_REMOVE;
}
