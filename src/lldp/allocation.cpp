#include "lldp/allocation.h"

#include <cstdio>

#include "detection/class_tables.h"
#include "frame/host_calls.h"
#include "frame/log.h"
#include "frame/state.h"
#include "history/log_append.h"
#include "lldp/exchange.h"
#include "lldp/link.h"
#include "lldp/power_units.h"

namespace poe {
namespace {

// False when the host ended the plugin from inside the call.
bool hand_extra_power()
{
	const HostAnswer answer =
		host_set_extra_power(extra_power(g_state.received_power, g_state.idle_power));
	if (answer == HostAnswer::Exited)
		return false;
	if (answer == HostAnswer::Refused)
		log_msg(LOG_ERR, "Failed to set extra power %.1fW, idle %.1fW",
			g_state.received_power, g_state.idle_power);
	return true;
}

// An allocation at or above the request is accepted; losing an accepted one
// is recorded once, not again while it stays below.
void follow_allocation()
{
	if (g_state.received_power >= g_state.lldp_requested_power) {
		g_state.lldp_negotiated = 1;
	} else if (g_state.lldp_negotiated) {
		g_state.lldp_negotiated = 0;
		if (!negotiation_log_append("SW"))
			log_msg(LOG_WARNING, "Failed to append to negotiation counter");
	}
}

}  // namespace

void update_power_allowed(double watts) noexcept
{
	if (!lldp::allowed_power_in_range(watts)) {
		log_msg(LOG_ERR, "%s Invalid power value %.1fW", "update_power_allowed", watts);
		return;
	}
	const int mw = lldp::milliwatts(watts);
	char text[lldp::kAllowedPowerTextSize];
	const int length = lldp::allowed_power_text(mw, text);
	if (!length)
		return;

	FILE *file = g_state.power_allowed_file;
	const size_t written = std::fwrite(text, 1, static_cast<size_t>(length), file);
	(void)std::fflush(file);
	if (written != static_cast<size_t>(length))
		log_msg(LOG_ERR, "%s write to sysfs fd=%p %dmW, failed (%zu != %zu)",
			"update_power_allowed", static_cast<void *>(file), mw, written,
			static_cast<size_t>(length));
}

void follow_poe_stable(GVariant *parameters) noexcept
{
	// A body of another type keeps the value at 0; reading it as "(i)"
	// would be a programming error (a GLib critical).
	gint32 deciwatts = 0;
	if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(i)")))
		g_variant_get(parameters, "(i)", &deciwatts);

	g_state.received_power = deciwatts / 10.0;
	g_state.sw_poe_class = lldp::allocation_class(g_state.received_power);
	follow_allocation();
	if (!host_power_changed())
		return;

	if (g_state.received_power == g_state.last_published_power)
		return;
	log_msg(LOG_DEBUG, "Power signal received with %.1f W allocated, idle power %.1f W",
		g_state.received_power, g_state.idle_power);
	if (g_state.idle_power_valid) {
		if (!hand_extra_power())
			return;
		if (g_state.power_allowed_file)
			update_power_allowed(g_state.received_power);
	}
	g_state.last_published_power = g_state.received_power;
}

}  // namespace poe

using poe::g_state;

extern "C" void on_poe_stable(GDBusConnection *, const gchar *sender, const gchar *,
			      const gchar *, const gchar *, GVariant *parameters, gpointer) noexcept
{
	// Only the daemon is heard: where GLib does not check the sender of a
	// signal subscribed by well-known name, anyone on the bus could send it.
	if (!poe::lldp_signal_from_daemon(sender))
		return;
	poe::follow_poe_stable(parameters);
}

extern "C" gboolean lldp_negotiation_end(gpointer) noexcept
{
	g_state.negotiation_timer = 0;  // this run ends the source

	if (!g_state.lldp_proxy) {
		poe::log_msg(LOG_ERR, "lldp_negotiation_end(): No proxy %p", nullptr);
		return G_SOURCE_REMOVE;
	}
	if (g_state.lldp_negotiated)
		return G_SOURCE_REMOVE;

	const int exchanged = poe::lldp_query_power(g_state.lldp_proxy, 1);
	if (exchanged == poe::kExchangeEnded)
		return G_SOURCE_REMOVE;
	if (!exchanged) {
		poe::log_msg(LOG_ERR, "Error getting LLDP info");
		poe::lldp_drop_link();
		return G_SOURCE_REMOVE;
	}
	if (g_state.lldp_negotiated && g_state.idle_power_valid)
		(void)poe::hand_extra_power();  // the last step either way
	return G_SOURCE_REMOVE;
}
