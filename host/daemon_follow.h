// Following the LLDP daemon: when the host links the plugin, reloads it or
// looks at the link again, decided from what the host has seen and nothing
// else. main.cpp feeds the events in and carries the actions out; nothing
// here touches the bus, the plugin or a clock.
#pragma once

#include <string>
#include <string_view>

namespace host {

// A link that ended without an LLDP class is retried for the same owner
// after the first delay, then after twice the delay before, up to the
// longest; a link that reports an LLDP class starts the series again.
inline constexpr unsigned kFirstRetryMs = 1000;
inline constexpr unsigned kLongestRetryMs = 60000;
// When a first exchange leaves the allocation open, the plugin runs a late
// one on a 30-second timer of whole seconds, which GLib may fire up to a
// second late.
inline constexpr unsigned kLateExchangeMs = 31000;

enum class Cause {
	None,
	Hangup,  // SIGHUP
	Daemon,  // a new owner of the daemon's name
	Retry,   // a link that ended without an LLDP class, tried again
};

// The cause as the reload event names it: "SIGHUP", "daemon", "retry".
const char *cause_name(Cause cause);

enum class Action {
	None,
	Link,        // call plugin_init_dbus, then report Linked
	Reload,      // queue one reload of the plugin, to run from the main loop
	RetryAfter,  // report RetryDue after delay_ms, in place of any look still due
};

struct Decision {
	Action action = Action::None;
	Cause cause = Cause::None;  // of a Reload
	unsigned delay_ms = 0;      // of a RetryAfter
	bool operator==(const Decision &) const = default;
};

struct FollowState {
	std::string owner = {};  // of the daemon's name; "" while it has none
	// This load of the plugin: whether it follows the daemon (hardware
	// class 3 with LLDP on), and its link.
	bool follows = false;
	bool linked = false;       // plugin_init_dbus called ...
	std::string linked_owner = {};  // ... while the name had this owner
	bool lldp_class = false;   // the link reported an LLDP class
	unsigned classless = 0;    // exchanges that completed without one
	unsigned retry_ms = kFirstRetryMs;  // the next retry's delay
	bool reload_queued = false;
	// plugin_exit is under way: it may dispatch the main context, and with
	// it the host's own sources, so a reload asked for now waits for the
	// next load.
	bool unloading = false;
	Cause pending = Cause::None;
	bool operator==(const FollowState &) const = default;
};

enum class EventKind {
	LoadStarted,   // plugin_init succeeded; `follows` says whether the load follows
	Linked,        // plugin_init_dbus has been called
	OwnerChanged,  // the watch reports `owner` ("" for none)
	PowerChanged,  // power_changed_cb; `lldp_class` is get_sw_poe_class()
	RetryDue,      // the look that a RetryAfter asked for
	Hangup,        // SIGHUP
	UnloadBegins,  // a reload or the stop is about to call plugin_exit
};

struct Event {
	EventKind kind;
	bool follows = false;
	std::string_view owner = {};
	int lldp_class = -1;
};

// The action for `event`, with `state` brought up to date.
Decision follow(FollowState &state, const Event &event);

}  // namespace host
