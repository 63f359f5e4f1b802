// One request/answer exchange with the LLDP daemon.
#pragma once

#include <gio/gio.h>

namespace poe::lldp {

// Whether an allocation the exchange does not accept is logged and appended
// to the history: the timer's exchange concludes a negotiation, the first
// one only opens it.
enum class RecordFailure : bool { No, Yes };

enum class ExchangeOutcome {
	Completed,  // whatever the allocation
	Failed,     // a D-Bus call failed (logged); the host was not told
	Ended,      // the host called plugin_exit from a callback: return at once
};

// The GetPoeInfo fields the plugin reads; all 0 for a reply without value.
struct PoeInfo {
	guint32 version = 0;
	gint32 allocated = 0;
	gint32 requested = 0;
	gboolean stable = FALSE;
};

// A reply taken into the state: the allocation and its acceptance, a failure
// recorded when asked, the host told, then an accepted allocation published.
// Completed, or Ended.
[[nodiscard]] ExchangeOutcome follow_poe_info(const PoeInfo &info, RecordFailure record) noexcept;

// Sends the configured request once per load, then reads GetPoeInfo and
// follows it.
[[nodiscard]] ExchangeOutcome lldp_query_power(GDBusProxy *proxy, RecordFailure record) noexcept;

}  // namespace poe::lldp
