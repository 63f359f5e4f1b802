// The plugin's shared module-level record; the pin set, the paths, the
// store's file operations, the link and the host-call counter keep their own
// in their files. Plain data with trivial destruction: nothing may run when
// the host unloads the library.
#pragma once

#include <cstdio>
#include <gio/gio.h>

#include "poe_power_plugin.h"

namespace poe::status {
struct ShortfallEntry;  // status/status_rules.h
}

namespace poe::core {

struct PluginState {
	// Classes: -1 while not determined.
	int hw_poe_class = -1;
	int sw_poe_class = -1;

	// Power values, in watts.
	double requested_power = 0.0;      // < 0: no request configured
	double received_power = 0.0;       // <= 0: no budget known
	double lldp_requested_power = 0.0;
	double last_published_power = 0.0;
	double idle_power = 0.0;

	// Flags, 0 or 1.
	int idle_power_valid = 0;
	int use_lldp = 0;
	int lldp_negotiated = 0;
	int power_request_sent = 0;   // to the daemon's current owner (or none due)
	int lldp_listener_ready = 0;  // a link subscribed to PoeStable in this load

	int negotiation_counter = 0;  // lines in the negotiation log

	// Owned configuration, null when absent.
	char *power_class_path = nullptr;
	char **too_little_power_table = nullptr;  // null-terminated
	// Its choosable entries with their numbers read, pointing into its
	// texts; made with it at start-up so that a query parses nothing.
	status::ShortfallEntry *shortfall_entries = nullptr;

	// Owned streams and D-Bus handles, null when closed.
	FILE *power_allowed_file = nullptr;
	FILE *negotiation_log_file = nullptr;
	GDBusProxy *lldp_proxy = nullptr;
	guint poe_stable_subscription = 0;  // non-zero only while lldp_proxy is set

	// Kept so plugin_exit can stop what could otherwise fire after unload;
	// the link's calls in flight and its retry are kept in lldp/link.cpp.
	GCancellable *proxy_cancellable = nullptr;
	guint negotiation_timer = 0;

	poe_set_extra_power_cb set_extra_power_cb = nullptr;
	poe_power_changed_cb power_changed_cb = nullptr;
};

extern PluginState g_state;

}  // namespace poe::core
