// A private message bus standing in for the system bus, with the simulated
// LLDP daemon on it, for the benchmarks of the D-Bus road. Both processes
// end with the benchmark, also when it dies.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "bus_support.h"

namespace bench {

class PrivateBus {
public:
	// Starts dbus-daemon in `dir` and points DBUS_SYSTEM_BUS_ADDRESS at it,
	// then starts poe-lldp-sim with `steps` and waits until it owns its name.
	// The simulator also takes steps written with step().
	PrivateBus(const std::string &dir, const std::vector<std::string> &steps);
	~PrivateBus();
	PrivateBus(const PrivateBus &) = delete;
	PrivateBus &operator=(const PrivateBus &) = delete;

	// The process's system bus connection (the one the plugin uses).
	GDBusConnection *connection() const { return connection_; }
	const std::string &daemon_owner() const { return sim_.unique_name(); }
	// Hands the simulator one step through its standard input: the daemon
	// then acts without a D-Bus call from this process.
	void step(const std::string &line);

private:
	test::Daemon bus_;
	GDBusConnection *connection_ = nullptr;
	test::SimProcess sim_;
};

// Iterates the default main context until `done` holds; fails the run
// after `timeout_ms`.
void wait_until(const std::function<bool()> &done, const char *what, int timeout_ms = 10000);

}  // namespace bench
