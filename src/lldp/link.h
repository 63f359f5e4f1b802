// The D-Bus link to the LLDP daemon.
#pragma once

namespace poe {

// Stops a proxy creation in flight, removes a pending negotiation timer,
// cancels the PoeStable subscription and releases the proxy, clearing each
// field. Safe to call when nothing is held.
void lldp_release_link() noexcept;

}  // namespace poe
