// The D-Bus link to the LLDP daemon, from plugin_init_dbus to plugin_exit:
// it follows the owner of the daemon's name and carries out what the link's
// rules (link_rules.h) decide.
#pragma once

#include <glib.h>

#include "core/state.h"
#include "lldp/link_rules.h"

namespace poe::lldp {

// How long a method call waits for the daemon (see link.cpp).
inline constexpr int kCallTimeoutMs = 5000;

// The configuration's UseLLDP: whether plugin_init_dbus starts a link.
inline void set_use_lldp(bool use) noexcept
{
	core::g_state.lldp.use_lldp = use ? 1 : 0;
}

inline bool uses_lldp() noexcept
{
	return core::g_state.lldp.use_lldp != 0;
}

// plugin_init's first step: no allocation accepted yet.
inline void forget_negotiation() noexcept
{
	core::g_state.lldp.lldp_negotiated = 0;
}

// Stops a proxy creation in flight and the call in flight, removes the
// pending retry and negotiation timer, cancels the PoeStable subscription
// and releases the proxy, clearing each field. Safe to call when nothing is
// held. When it returns, no callback of the link can run any more, so the
// library may be unloaded.
void lldp_release_link() noexcept;

// True when `sender` is the current owner of the daemon's name as the proxy
// knows it; false without a proxy or an owner.
bool lldp_signal_from_daemon(const char *sender) noexcept;

// A readable PoeStable allocation from the daemon, through the link's rules.
void lldp_link_signal(gint32 deciwatts) noexcept;

// The 30-second timer's run, through the link's rules.
void lldp_link_timer() noexcept;

// Proxy creations started and not yet completed.
int lldp_proxy_creations_in_flight() noexcept;
// Method calls started whose completion has not run yet.
int lldp_calls_in_flight() noexcept;
// The pending retry's source id on the default main context; 0 when none.
guint lldp_retry_source() noexcept;
// The link's rules' state, as the link last left it.
const LinkState &lldp_link_state() noexcept;

}  // namespace poe::lldp
