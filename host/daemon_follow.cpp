#include "daemon_follow.h"

#include <algorithm>

namespace host {
namespace {

Decision queue_reload(FollowState &state, Cause cause)
{
	state.reload_queued = true;
	return {Action::Reload, cause};
}

Decision retry_after(unsigned delay_ms)
{
	return {Action::RetryAfter, Cause::None, delay_ms};
}

Decision load_started(FollowState &state, bool follows)
{
	state.unloading = false;
	state.follows = follows;
	state.linked = false;
	state.linked_owner.clear();
	state.lldp_class = false;
	state.classless = 0;
	if (state.pending != Cause::None) {
		// Asked for during the reload that made this load: now, once.
		const Cause cause = state.pending;
		state.pending = Cause::None;
		return queue_reload(state, cause);
	}
	// Before the daemon has an owner the first exchange could only fail.
	if (follows && state.owner.empty())
		return {};
	return {Action::Link};
}

Decision linked(FollowState &state)
{
	state.linked = true;
	state.linked_owner = state.owner;
	if (!state.follows)
		return {};
	// A first exchange that fails tells the host nothing: look again.
	return retry_after(state.retry_ms);
}

Decision owner_changed(FollowState &state, std::string_view owner)
{
	state.owner = owner;
	if (state.unloading || state.reload_queued || !state.follows || state.owner.empty())
		return {};  // a load to come links to the owner as it then stands
	if (!state.linked)
		return {Action::Link};
	if (state.owner == state.linked_owner)
		return {};
	// The plugin asks a daemon once per load: a new daemon needs a new load.
	state.retry_ms = kFirstRetryMs;
	return queue_reload(state, Cause::Daemon);
}

Decision power_changed(FollowState &state, int lldp_class)
{
	if (state.unloading || state.reload_queued || !state.follows || !state.linked ||
	    state.lldp_class)
		return {};
	if (lldp_class != -1) {
		state.lldp_class = true;
		state.retry_ms = kFirstRetryMs;
		return {};
	}
	// A first exchange without an LLDP class leaves the plugin's late
	// exchange to come; should that one fail, the link is gone.
	if (++state.classless == 1)
		return retry_after(kLateExchangeMs + state.retry_ms);
	return {};
}

Decision retry_due(FollowState &state)
{
	// Two exchanges without a class: the link stays, and follows PoeStable.
	// Without an owner, the next one reloads.
	if (state.unloading || state.reload_queued || !state.follows || !state.linked ||
	    state.lldp_class || state.classless >= 2 || state.owner.empty())
		return {};
	const unsigned delay = state.retry_ms;
	state.retry_ms = std::min(delay * 2, kLongestRetryMs);
	return queue_reload(state, Cause::Retry);
}

Decision hangup(FollowState &state)
{
	if (state.unloading) {
		if (state.pending == Cause::None)
			state.pending = Cause::Hangup;
		return {};
	}
	if (state.reload_queued)
		return {};
	return queue_reload(state, Cause::Hangup);
}

}  // namespace

const char *cause_name(Cause cause)
{
	switch (cause) {
	case Cause::Hangup:
		return "SIGHUP";
	case Cause::Daemon:
		return "daemon";
	case Cause::Retry:
		return "retry";
	case Cause::None:
		break;
	}
	return "none";
}

Decision follow(FollowState &state, const Event &event)
{
	switch (event.kind) {
	case EventKind::LoadStarted:
		return load_started(state, event.follows);
	case EventKind::Linked:
		return linked(state);
	case EventKind::OwnerChanged:
		return owner_changed(state, event.owner);
	case EventKind::PowerChanged:
		return power_changed(state, event.lldp_class);
	case EventKind::RetryDue:
		return retry_due(state);
	case EventKind::Hangup:
		return hangup(state);
	case EventKind::UnloadBegins:
		state.unloading = true;
		state.reload_queued = false;
		return {};
	}
	return {};
}

}  // namespace host
