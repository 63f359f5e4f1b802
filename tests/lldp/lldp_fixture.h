// An LLDP test: a class 3 device with LLDP on, the simulated daemon on the
// private bus, and helpers to bring the link up and drive its timer.
#pragma once

#include <string>
#include <vector>

#include "bus_fixture.h"
#include "state_fixture.h"

namespace test {

class LldpTest : public LldpStateTest {
protected:
	void SetUp() override;
	void TearDown() override;

	// Starts the simulator with `steps`; false after a reported failure.
	bool start_daemon(const std::vector<std::string> &steps = {});
	// plugin_init_dbus, then waits until the proxy completion has run.
	bool link_up();
	// The 30-second timer's run, now: the pending source is made ready and
	// dispatched on the main context.
	void fire_timer();
	// Has the simulator emit PoeStable and waits until it was handled.
	void signal(int deciwatts);
	// Dispatches what the daemon has sent so far: a round trip to it on the
	// plugin's connection comes back behind it, then the context is drained.
	void settle();
	// Listening after a first exchange that left the allocation (6.5 W)
	// unaccepted, the timer armed: idle power 5 W, the store and the
	// allowed-power file open. Use with ASSERT_NO_FATAL_FAILURE.
	void listen_unsettled();

	Simulator sim_;
};

}  // namespace test
