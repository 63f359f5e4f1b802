// One request/answer exchange with the LLDP daemon.
#pragma once

#include <gio/gio.h>

namespace poe {

// Sends the configured request once per load, then reads GetPoeInfo into the
// state and tells the host. With `record_failure` 1 an allocation that is not
// accepted is logged and appended to the history. 1 when the exchange
// completed, whatever the allocation; 0 when a D-Bus call failed;
// kExchangeEnded when the host called plugin_exit from power_changed_cb, and
// the caller must then return at once.
inline constexpr int kExchangeEnded = -1;
int lldp_query_power(GDBusProxy *proxy, int record_failure) noexcept;

}  // namespace poe
