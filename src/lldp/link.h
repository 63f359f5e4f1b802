// The D-Bus link to the LLDP daemon.
#pragma once

namespace poe::lldp {

// Stops a proxy creation in flight, removes a pending negotiation timer,
// cancels the PoeStable subscription and releases the proxy, clearing each
// field. Safe to call when nothing is held. When it returns, no callback of
// the link can run any more, so the library may be unloaded.
void lldp_release_link() noexcept;

// Cancels the PoeStable subscription and releases the proxy, clearing both.
void lldp_drop_link() noexcept;

// True when `sender` is the current owner of the daemon's name as the proxy
// knows it; false without a proxy or an owner.
bool lldp_signal_from_daemon(const char *sender) noexcept;

// Proxy creations started and not yet completed.
int lldp_proxy_creations_in_flight() noexcept;

}  // namespace poe::lldp
