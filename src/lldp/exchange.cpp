#include "lldp/exchange.h"

#include "budget/budget.h"
#include "core/host_calls.h"
#include "core/log.h"
#include "core/state.h"
#include "history/log_append.h"
#include "lldp/allocation.h"
#include "lldp/power_units.h"

namespace poe::lldp {
using core::g_state;
using core::log_msg;

namespace {

constexpr char kPoeInfoType[] = "(buiibi)";

void record_failed_negotiation(guint32 version)
{
	log_msg(LOG_DEBUG, "LLDP negotiation failed");
	if (!history::negotiation_log_append(version == 2 ? "SW" : "HW", g_state.requested_power,
					     g_state.received_power))
		log_msg(LOG_WARNING, "Failed to append to negotiation counter");
}

}  // namespace

ReplyRead read_poe_info(GVariant *reply, PoeInfo *info) noexcept
{
	*info = PoeInfo{};
	// Unreachable with GDBus (a reply or an error); kept as the contract names it.
	if (!reply) {
		log_msg(LOG_ERR, "Error no result from GetPoeInfo(): %p", static_cast<void *>(reply));
		return ReplyRead::Unreadable;
	}
	// Any other type would make g_variant_get a programming error (a GLib
	// critical); a daemon's mistake must not reach it.
	if (!g_variant_is_of_type(reply, reinterpret_cast<const GVariantType *>(kPoeInfoType))) {
		log_msg(LOG_ERR, "Unexpected reply type %s from GetPoeInfo(), expected %s",
			g_variant_get_type_string(reply), kPoeInfoType);
		return ReplyRead::Unreadable;
	}
	g_variant_get(reply, "(buiibi)", nullptr, &info->version, &info->allocated,
		      &info->requested, &info->stable, nullptr);
	if (info->version == 2 && !allocation_in_range(info->allocated)) {
		log_msg(LOG_WARNING, "Ignoring GetPoeInfo allocation of %d dW, outside 0 to %d dW",
			info->allocated, kMaxAllocationDeciwatts);
		return ReplyRead::Unreadable;
	}
	const bool settled = info->version == 1 || (info->version == 2 && info->stable);
	return settled ? ReplyRead::Settled : ReplyRead::Open;
}

ExchangeOutcome follow_poe_info(const PoeInfo &info, RecordFailure record) noexcept
{
	log_msg(LOG_DEBUG, "Version: %d, Allocated: %d, Stable: %s",
		static_cast<int>(info.version), info.allocated, info.stable ? "TRUE" : "FALSE");

	bool accepted = false;
	if (info.version == 2) {
		g_state.lldp_negotiated = info.stable ? 1 : 0;
		take_allocation(info.allocated);
		g_state.lldp_requested_power = info.requested / 10.0;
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
	if (accepted && !budget::publish_allocation(g_state.received_power,
						      budget::AllocationFrom::Exchange))
		return ExchangeOutcome::Ended;
	return ExchangeOutcome::Completed;
}

}  // namespace poe::lldp
