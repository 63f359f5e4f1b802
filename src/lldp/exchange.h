// The GetPoeInfo reply of the request/answer exchange with the LLDP daemon:
// reading it, and taking what was read into the state.
#pragma once

#include <gio/gio.h>

namespace poe::lldp {

// Whether an allocation the exchange does not accept is logged and appended
// to the history: the exchange that concludes a negotiation (the 30-second
// timer's) records it, the others only open or retry it.
enum class RecordFailure : bool { No, Yes };

enum class ExchangeOutcome {
	Completed,  // whatever the allocation
	Ended,      // the host called plugin_exit from a callback: return at once
};

// The GetPoeInfo fields the plugin reads.
struct PoeInfo {
	guint32 version = 0;
	gint32 allocated = 0;
	gint32 requested = 0;
	gboolean stable = FALSE;
};

// What a reply is to the link.
enum class ReplyRead {
	Settled,     // version 2 and stable, or version 1
	Open,        // read, and not settled: any other version, or not stable
	Unreadable,  // another type than "(buiibi)", or a version 2 allocation
		     // outside 0 to 255 dW (logged): a failed exchange
};

// Reads `reply` into `info`.
[[nodiscard]] ReplyRead read_poe_info(GVariant *reply, PoeInfo *info) noexcept;

// A reply that was read, taken into the state: the allocation and its
// acceptance, a failure recorded when asked, the host told, then an
// accepted allocation published.
[[nodiscard]] ExchangeOutcome follow_poe_info(const PoeInfo &info, RecordFailure record) noexcept;

}  // namespace poe::lldp
