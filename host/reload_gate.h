// When the host reloads the plugin: one reload at a time, from the main
// loop, never inside plugin_exit. plugin_exit may dispatch the main context
// (it waits for the plugin's D-Bus completions), and with it the host's own
// SIGHUP source; a reload asked for then waits for the load under way.
// Nothing here touches the plugin, the bus or a clock.
#pragma once

namespace host {

struct ReloadGate {
	bool queued = false;     // a reload is queued on the main loop
	bool unloading = false;  // plugin_exit of a reload or the stop is under way
	bool pending = false;    // asked for while unloading
	bool operator==(const ReloadGate &) const = default;
};

enum class GateEvent {
	Hangup,        // SIGHUP
	UnloadBegins,  // a queued reload, or the stop, is about to call plugin_exit
	LoadStarted,   // plugin_init of the next load has returned
};

// Whether to queue a reload now, with `gate` brought up to date.
bool reload_due(ReloadGate &gate, GateEvent event);

}  // namespace host
