#include "lldp/exchange.h"

#include "detection/budget.h"
#include "core/host_calls.h"
#include "core/log.h"
#include "core/state.h"
#include "history/log_append.h"
#include "lldp/power_units.h"

namespace poe::lldp {
using core::g_state;
using core::log_msg;

namespace {

constexpr char kPoeInfoType[] = "(buiibi)";

// 0 after a D-Bus error (logged); 1 when the request went out, or none was
// due.
int send_request(GDBusProxy *proxy)
{
	int request = 0;
	if (request_deciwatts(g_state.requested_power, &request)) {
		g_autoptr(GError) error = nullptr;
		g_autoptr(GVariant) reply = g_dbus_proxy_call_sync(
			proxy, "SetPoeRequested", g_variant_new("(i)", request),
			G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
		if (error) {
			log_msg(LOG_ERR, "Error when making dbus call SetPoeRequested(power): %s",
				error->message);
			return 0;
		}
		// Unreachable with GDBus (a reply or an error); kept as the contract names it.
		if (!reply)
			log_msg(LOG_WARNING, "SetPoeRequested() result = %p",
				static_cast<void *>(reply));
		g_state.lldp_requested_power = request / 10.0;
	}
	g_state.power_request_sent = 1;
	return 1;
}

// 0 after a D-Bus error (logged). A reply without value, or of another type
// than the daemon's, leaves `info` at zero: version 0, no allocation.
int read_poe_info(GDBusProxy *proxy, PoeInfo *info)
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_proxy_call_sync(
		proxy, "GetPoeInfo", nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
	if (error) {
		log_msg(LOG_ERR, "Error when making dbus call GetPoeInfo(): %s", error->message);
		return 0;
	}
	// Unreachable with GDBus (a reply or an error); kept as the contract names it.
	if (!reply) {
		log_msg(LOG_ERR, "Error no result from GetPoeInfo(): %p",
			static_cast<void *>(reply));
		return 1;
	}
	// Any other type would make g_variant_get a programming error (a GLib
	// critical); a daemon's mistake must not reach it.
	if (!g_variant_is_of_type(reply, reinterpret_cast<const GVariantType *>(kPoeInfoType))) {
		log_msg(LOG_ERR, "Unexpected reply type %s from GetPoeInfo(), expected %s",
			g_variant_get_type_string(reply), kPoeInfoType);
		return 1;
	}
	g_variant_get(reply, "(buiibi)", nullptr, &info->version, &info->allocated,
		      &info->requested, &info->stable, nullptr);
	return 1;
}

void record_failed_negotiation(guint32 version)
{
	log_msg(LOG_DEBUG, "LLDP negotiation failed");
	if (!history::negotiation_log_append(version == 2 ? "SW" : "HW"))
		log_msg(LOG_WARNING, "Failed to append to negotiation counter");
}

}  // namespace

ExchangeOutcome follow_poe_info(const PoeInfo &info, RecordFailure record) noexcept
{
	log_msg(LOG_DEBUG, "Version: %d, Allocated: %d, Stable: %s",
		static_cast<int>(info.version), info.allocated, info.stable ? "TRUE" : "FALSE");

	bool accepted = false;
	if (info.version == 2) {
		g_state.lldp_negotiated = info.stable ? 1 : 0;
		g_state.received_power = info.allocated / 10.0;
		g_state.lldp_requested_power = info.requested / 10.0;
		g_state.sw_poe_class = allocation_class(g_state.received_power);
		accepted = info.stable;
	} else if (info.version == 1) {
		// An older daemon reports no powers: the link itself means class 4,
		// and the power in force is what it accepts.
		g_state.lldp_negotiated = 1;
		g_state.sw_poe_class = 4;
		accepted = true;
	} else {
		g_state.lldp_negotiated = 0;
	}
	if (!accepted && record == RecordFailure::Yes)
		record_failed_negotiation(info.version);

	if (!core::host_power_changed())
		return ExchangeOutcome::Ended;
	// A settled allocation is published here, as a signal's would be: the
	// daemon may never signal it again.
	if (accepted && !detection::publish_allocation(g_state.received_power,
						      detection::AllocationFrom::Exchange))
		return ExchangeOutcome::Ended;
	return ExchangeOutcome::Completed;
}

ExchangeOutcome lldp_query_power(GDBusProxy *proxy, RecordFailure record) noexcept
{
	if (!g_state.power_request_sent && !send_request(proxy))
		return ExchangeOutcome::Failed;

	PoeInfo info;
	if (!read_poe_info(proxy, &info))
		return ExchangeOutcome::Failed;
	return follow_poe_info(info, record);
}

}  // namespace poe::lldp
