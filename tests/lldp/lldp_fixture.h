// An LLDP test: a class 3 device with LLDP on, the simulated daemon on the
// private bus, and helpers to bring the link up and drive its timer.
#pragma once

#include <string>
#include <vector>

#include "bus_fixture.h"
#include "state_fixture.h"

namespace test {

// The longest gap between two runs of a 10 ms timer on the default main
// context while it lives: what the host's main loop would see.
class Heartbeat {
public:
	Heartbeat();
	~Heartbeat();
	Heartbeat(const Heartbeat &) = delete;
	Heartbeat &operator=(const Heartbeat &) = delete;

	int beats() const { return beats_; }
	// The longest gap so far, the one still open included.
	gint64 longest_ms() const;

private:
	static gboolean on_beat(gpointer data);

	gint64 last_;
	gint64 longest_ = 0;
	int beats_ = 0;
	guint id_;
};

class LldpTest : public LldpStateTest {
protected:
	void SetUp() override;
	void TearDown() override;

	// Starts the simulator with `steps`; false after a reported failure.
	bool start_daemon(const std::vector<std::string> &steps = {});
	// plugin_init_dbus, then waits until the proxy completion has run and
	// the exchange it started with the daemon, if any, has ended.
	bool link_up();
	// Waits until no method call of the link is in flight.
	bool exchange_over(int timeout_ms = 10000);
	// The 30-second timer's run, now: the pending source is made ready and
	// dispatched on the main context; then waits for its exchange.
	void fire_timer();
	// The pending retry's run, now, as for the timer.
	void fire_retry();
	// The state and the host's view, unchanged since `before`.
	void expect_no_change(const poe::core::PluginState &before);
	// Has the simulator emit PoeStable and waits until it was handled.
	void signal(int deciwatts);
	// Dispatches what the daemon has sent so far: a round trip to it on the
	// plugin's connection comes back behind it, then the context is drained.
	void settle();
	// Listening after a first exchange that left the allocation (6.5 W)
	// unaccepted, the timer and the first retry armed: idle power 5 W, the
	// store and the allowed-power file open. Use with
	// ASSERT_NO_FATAL_FAILURE.
	void listen_unsettled();

	Simulator sim_;
};

}  // namespace test
