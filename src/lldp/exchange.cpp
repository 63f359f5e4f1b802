#include "lldp/exchange.h"

#include <optional>

#include "budget/budget.h"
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
	const core::Answers &now = core::answers();
	if (!history::negotiation_log_append(version == 2 ? "SW" : "HW", now.requested_power,
					     now.received_power))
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

	// A settled allocation is published, as a signal's would be: the daemon
	// may never signal it again.
	std::optional<double> accepted;
	if (info.version == 2) {
		g_state.lldp.lldp_negotiated = info.stable ? 1 : 0;
		const double watts = take_allocation(info.allocated);
		core::set_lldp_requested_power(info.requested / 10.0);
		if (info.stable)
			accepted = watts;
	} else if (info.version == 1) {
		// An older daemon reports no powers: the link itself means class 4,
		// and the power in force is what it accepts.
		g_state.lldp.lldp_negotiated = 1;
		core::set_sw_poe_class(4);
		accepted = core::answers().received_power;
	} else {
		g_state.lldp.lldp_negotiated = 0;
	}
	if (!accepted && record == RecordFailure::Yes)
		record_failed_negotiation(info.version);

	return budget::announce_allocation(accepted, budget::AllocationFrom::Exchange)
		       ? ExchangeOutcome::Completed
		       : ExchangeOutcome::Ended;
}

}  // namespace poe::lldp
