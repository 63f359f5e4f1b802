// The plugin's one module-level record, in parts: each part is written by
// the folder it is named for and read elsewhere only through that folder's
// functions (tests/e2e/check_layers.sh holds src/ to this). What the queries
// answer is learnt by several folders, so its part is written through the
// named setters below. The detection pin set, the paths, the store's file
// operations and the link's calls in flight keep their own records in their
// files. Plain data with trivial destruction: nothing may run when the host
// unloads the library.
#pragma once

#include <cstdio>
#include <gio/gio.h>

#include "poe_power_plugin.h"

namespace poe::core {

// What the queries answer (status/queries.cpp).
struct Answers {
	// Classes: -1 while not determined.
	int hw_poe_class = -1;
	int sw_poe_class = -1;

	// Power values, in watts.
	double requested_power = 0.0;  // < 0: no request configured
	double received_power = 0.0;   // <= 0: no budget known
	double lldp_requested_power = 0.0;
};

// plugin/: the configuration that start-up keeps.
struct PluginPart {
	char *power_class_path = nullptr;  // owned, null when absent
};

// status/: the shortfall texts the queries point into, null-terminated;
// owned, null when absent.
struct StatusPart {
	char **too_little_power_table = nullptr;
};

// budget/: what the budget is published with, and to.
struct BudgetPart {
	double idle_power = 0.0;
	int idle_power_valid = 0;  // 1 only while idle_power > 0
	double last_published_power = 0.0;
	FILE *power_allowed_file = nullptr;  // owned, null when closed
	poe_set_extra_power_cb set_extra_power_cb = nullptr;
	poe_power_changed_cb power_changed_cb = nullptr;
};

// history/: the store's open log and its line count.
struct HistoryPart {
	int negotiation_counter = 0;
	FILE *negotiation_log_file = nullptr;  // owned, null when closed
};

// lldp/: the link to the daemon and the negotiation's flags, 0 or 1.
struct LldpPart {
	int use_lldp = 0;
	int lldp_negotiated = 0;
	int power_request_sent = 0;   // to the daemon's current owner (or none due)
	int lldp_listener_ready = 0;  // a link subscribed to PoeStable in this load

	// Owned D-Bus handles, null or 0 when none. Kept so plugin_exit can stop
	// what could otherwise fire after unload.
	GDBusProxy *lldp_proxy = nullptr;
	guint poe_stable_subscription = 0;  // non-zero only while lldp_proxy is set
	GCancellable *proxy_cancellable = nullptr;
	guint negotiation_timer = 0;
};

// The parts touched most come first: a field within 128 bytes of the
// record's start takes a one-byte displacement in the code.
struct PluginState {
	Answers answers;
	LldpPart lldp;
	BudgetPart budget;
	HistoryPart history;
	StatusPart status;
	PluginPart plugin;
};

extern PluginState g_state;

inline const Answers &answers() noexcept
{
	return g_state.answers;
}

inline void set_hw_poe_class(int hw_class) noexcept
{
	g_state.answers.hw_poe_class = hw_class;
}

inline void set_sw_poe_class(int sw_class) noexcept
{
	g_state.answers.sw_poe_class = sw_class;
}

inline void set_requested_power(double watts) noexcept
{
	g_state.answers.requested_power = watts;
}

inline void set_received_power(double watts) noexcept
{
	g_state.answers.received_power = watts;
}

inline void set_lldp_requested_power(double watts) noexcept
{
	g_state.answers.lldp_requested_power = watts;
}

// plugin_init's first step: no class determined, no budget known; the
// requests stay until the configuration and the link write them.
inline void start_answers() noexcept
{
	g_state.answers.hw_poe_class = -1;
	g_state.answers.sw_poe_class = -1;
	g_state.answers.received_power = -1.0;
}

}  // namespace poe::core
