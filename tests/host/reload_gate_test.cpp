// When the host reloads: every transition of the gate from a table of state,
// event, answer and the state after, then a storm of SIGHUPs walked through
// it beside the reloads they cause.
#include <ostream>

#include <gtest/gtest.h>

#include "reload_gate.h"

namespace host {

void PrintTo(const ReloadGate &g, std::ostream *out);
void PrintTo(const ReloadGate &g, std::ostream *out)
{
	*out << "{queued=" << g.queued << " unloading=" << g.unloading << " pending=" << g.pending
	     << "}";
}

}  // namespace host

namespace {

using host::GateEvent;
using host::ReloadGate;

constexpr ReloadGate kIdle{};
constexpr ReloadGate kQueued{true, false, false};
constexpr ReloadGate kUnloading{false, true, false};
constexpr ReloadGate kUnloadingAsked{false, true, true};

struct Transition {
	ReloadGate before;
	GateEvent event;
	bool due;
	ReloadGate after;
};

// The states a host can reach: a queued reload is taken off the queue as it
// begins to unload, so queued and unloading never meet.
constexpr Transition kTransitions[] = {
	{kIdle, GateEvent::Hangup, true, kQueued},
	{kQueued, GateEvent::Hangup, false, kQueued},
	{kUnloading, GateEvent::Hangup, false, kUnloadingAsked},
	{kUnloadingAsked, GateEvent::Hangup, false, kUnloadingAsked},

	{kIdle, GateEvent::UnloadBegins, false, kUnloading},
	{kQueued, GateEvent::UnloadBegins, false, kUnloading},
	{kUnloading, GateEvent::UnloadBegins, false, kUnloading},
	{kUnloadingAsked, GateEvent::UnloadBegins, false, kUnloadingAsked},

	{kIdle, GateEvent::LoadStarted, false, kIdle},
	{kQueued, GateEvent::LoadStarted, false, kQueued},
	{kUnloading, GateEvent::LoadStarted, false, kIdle},
	// Asked for during the reload that made this load: now, once.
	{kUnloadingAsked, GateEvent::LoadStarted, true, kQueued},
};

TEST(ReloadGate, EveryTransition)
{
	for (const Transition &t : kTransitions) {
		SCOPED_TRACE(::testing::PrintToString(t.before) + " event " +
			     std::to_string(static_cast<int>(t.event)));
		ReloadGate gate = t.before;
		EXPECT_EQ(host::reload_due(gate, t.event), t.due);
		EXPECT_EQ(gate, t.after);
	}
}

// SIGHUPs arriving at every point of the reloads they cause: at most one
// reload is queued at any time, none starts while another unloads, and a
// SIGHUP is never lost (one that came during an unload is followed by one
// more reload).
TEST(ReloadGate, AStormOfHangupsNeverQueuesTwoAndLosesNone)
{
	ReloadGate gate;
	int queued = 0;
	int reloads = 0;
	bool unanswered = false;  // a SIGHUP not yet followed by a load that read it
	unsigned seed = 7;
	auto hangup = [&] {
		unanswered = true;
		if (host::reload_due(gate, GateEvent::Hangup))
			++queued;
	};
	for (int i = 0; i < 400; ++i) {
		hangup();
		seed = seed * 1103515245u + 12345u;
		if (queued == 0 || (seed >> 16) % 3 != 0)
			continue;
		// The queued reload runs; SIGHUPs may come while it unloads.
		ASSERT_EQ(queued, 1);
		--queued;
		ASSERT_FALSE(host::reload_due(gate, GateEvent::UnloadBegins));
		unanswered = false;  // the next load reads the configuration
		const int during = static_cast<int>((seed >> 20) % 4);
		for (int k = 0; k < during; ++k) {
			hangup();
			ASSERT_EQ(queued, 0) << "a reload queued inside plugin_exit";
		}
		if (host::reload_due(gate, GateEvent::LoadStarted))
			++queued;
		++reloads;
		ASSERT_LE(queued, 1);
		EXPECT_EQ(queued == 1, unanswered);
	}
	EXPECT_GT(reloads, 50);
}

}  // namespace
