// The link's rules: what the plugin does next with the LLDP daemon, decided
// from what it has seen and nothing else. link.cpp feeds the events in and
// carries the actions out; nothing here touches the bus, the plugin state,
// the host or a clock.
#pragma once

namespace poe::lldp {

// A failed exchange is tried again for the same owner after the first
// delay, then after twice the delay before, up to the longest; a settled
// exchange or a new owner starts the series again.
inline constexpr unsigned kFirstRetryMs = 1000;
inline constexpr unsigned kLongestRetryMs = 60000;

// The one method call the link may have in flight.
enum class Call { None, Request, Info };

struct LinkState {
	bool owner = false;         // the daemon's name has an owner
	bool request_due = false;   // a request is configured: each owner is sent it
	bool request_sent = false;  // to this owner (or none was due)
	Call call = Call::None;
	bool retry_pending = false;
	unsigned retry_ms = kFirstRetryMs;  // the next retry's delay
	bool read = false;           // an exchange with this owner was read
	bool timer_pending = false;  // the 30-second timer, armed once per owner
	// The timer has fired and the negotiation is not yet concluded: the
	// next exchange that is read records a failed one.
	bool conclusion_due = false;
	bool operator==(const LinkState &) const = default;
};

enum class EventKind {
	OwnerAppeared,  // at the proxy's arrival, or a new owner since
	OwnerGone,
	RequestTaken,   // SetPoeRequested answered without error
	Reply,          // a GetPoeInfo reply that was read; `settled` says how
	Failure,        // a D-Bus error, or a reply that cannot be read
	TimedOut,       // a call had no answer within its time-out
	Signal,         // a readable PoeStable from the owner; `settled`: accepted
	Timer,          // the 30-second timer; `settled`: the allocation is accepted
	RetryDue,
};

struct LinkEvent {
	EventKind kind;
	bool settled = false;
};

// Carried out in this order; `follow` may end the plugin (the host's
// plugin_exit from a callback), and nothing after it runs then.
struct LinkActions {
	bool cancel_call = false;   // the call in flight, whose completion is then dropped
	bool cancel_retry = false;
	bool cancel_timer = false;
	bool follow = false;        // take the reply or the signal's allocation
	bool record = false;        // ... recording a failed negotiation when not accepted
	bool arm_timer = false;
	unsigned retry_ms = 0;      // arm the retry to fire after this long; 0: none
	bool send_request = false;  // SetPoeRequested
	bool ask_info = false;      // GetPoeInfo
	bool operator==(const LinkActions &) const = default;
};

// The actions for `event`, with `state` brought up to date.
LinkActions link_next(LinkState &state, const LinkEvent &event) noexcept;

}  // namespace poe::lldp
