#include "lldp/allocation.h"

#include "detection/budget.h"
#include "core/host_calls.h"
#include "core/log.h"
#include "core/state.h"
#include "history/log_append.h"
#include "lldp/exchange.h"
#include "lldp/link.h"
#include "lldp/power_units.h"

namespace poe::lldp {
using core::g_state;
using core::log_msg;

namespace {

// An allocation at or above the request is accepted; losing an accepted one
// is recorded once, not again while it stays below.
void follow_allocation()
{
	if (g_state.received_power >= g_state.lldp_requested_power) {
		g_state.lldp_negotiated = 1;
	} else if (g_state.lldp_negotiated) {
		g_state.lldp_negotiated = 0;
		if (!history::negotiation_log_append("SW"))
			log_msg(LOG_WARNING, "Failed to append to negotiation counter");
	}
}

}  // namespace

void follow_poe_stable(GVariant *parameters) noexcept
{
	// A body of another type keeps the value at 0; reading it as "(i)"
	// would be a programming error (a GLib critical).
	gint32 deciwatts = 0;
	// A literal type string needs none of G_VARIANT_TYPE's checking call.
	if (parameters &&
	    g_variant_is_of_type(parameters, reinterpret_cast<const GVariantType *>("(i)")))
		g_variant_get(parameters, "(i)", &deciwatts);

	g_state.received_power = deciwatts / 10.0;
	g_state.sw_poe_class = allocation_class(g_state.received_power);
	follow_allocation();
	if (!core::host_power_changed())
		return;
	// the last step
	(void)detection::publish_allocation(g_state.received_power,
					  detection::AllocationFrom::Signal);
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
	g_state.negotiation_timer = 0;  // this run ends the source

	if (!g_state.lldp_proxy) {
		poe::core::log_msg(LOG_ERR, "lldp_negotiation_end(): No proxy %p", nullptr);
		return G_SOURCE_REMOVE;
	}
	if (g_state.lldp_negotiated)
		return G_SOURCE_REMOVE;

	// An accepted allocation is published by the exchange itself.
	const poe::lldp::ExchangeOutcome outcome =
		poe::lldp::lldp_query_power(g_state.lldp_proxy, poe::lldp::RecordFailure::Yes);
	if (outcome == poe::lldp::ExchangeOutcome::Failed) {
		poe::core::log_msg(LOG_ERR, "Error getting LLDP info");
		poe::lldp::lldp_drop_link();
	}
	return G_SOURCE_REMOVE;
}
