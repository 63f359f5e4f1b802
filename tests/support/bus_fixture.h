// A private message bus for the test process, standing in for the system
// bus, and the simulated LLDP daemon as a separate process on it: the
// GoogleTest face of bus_support.h, which reports each failure.
//
// GLib keeps one system bus connection per process and reads
// DBUS_SYSTEM_BUS_ADDRESS only when it opens it, so the bus is started once
// per process, before the first connection, and stopped after the last test
// of the process (CTest runs each case in a process of its own): that
// test's plugin_exit and simulator stop first, then the connection is
// closed, then the bus.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "bus_support.h"
#include "daemon_names.h"
#include "glib_waits.h"

// First in a bus test's SetUp: without dbus-daemon the test is skipped,
// with the reason, rather than failed.
#define POE_SKIP_WITHOUT_DBUS_DAEMON()                                                   \
	do {                                                                             \
		if (!::test::dbus_daemon_installed())                                    \
			GTEST_SKIP() << "dbus-daemon is not installed: no private bus";  \
	} while (0)

namespace test {

// The address of the process's private bus (started on first use).
const std::string &private_bus_address();
// The process's system bus connection, on the private bus.
GDBusConnection *system_bus();

// Starts a dbus-daemon with `config` listening in `socket_dir`; the address,
// or "" after a failure it has reported. stop_daemon ends it.
Daemon start_daemon(const std::string &config, const std::string &socket_dir);

// Runs the simulator with `args` until it ends by itself.
struct SimRun {
	int status = -1;  // exit status; -1 when it did not exit normally
	std::string out;
	std::string err;
};
SimRun run_simulator(const std::vector<std::string> &args);

struct SimStats {
	guint32 set_calls = 0;
	gint32 last_request = -1;
	guint32 get_calls = 0;
};

// poe-lldp-sim on the private bus (or another), owning the daemon's name;
// each failure fails the test.
class Simulator : public SimProcess {
public:
	Simulator() = default;
	~Simulator();

	// Starts it with `args` (steps and options) on `connection`'s bus
	// (null: the private bus), and waits until it owns the name. False
	// after a failure it has reported.
	bool start(const std::vector<std::string> &args = {},
		   GDBusConnection *connection = nullptr, const std::string &address = {});
	// Ends it and waits until the name is gone from the bus.
	void stop();

	// Runs one step through the control interface; false on a D-Bus error.
	bool run(const std::string &step);
	SimStats stats();
};

// Counts the PoeStable signals that reach the process's system bus
// connection from any sender: the plugin's handler runs in the same pass, so
// after the probe has seen a signal and the context is drained, the plugin
// has handled it or ignored it.
class SignalProbe {
public:
	explicit SignalProbe(GDBusConnection *connection);
	~SignalProbe();
	SignalProbe(const SignalProbe &) = delete;
	SignalProbe &operator=(const SignalProbe &) = delete;

	int count() const { return count_; }
	const std::string &last_body() const { return last_body_; }
	// Waits until `n` signals have arrived, then drains the context.
	bool wait_for(int n, int timeout_ms = 5000);

private:
	static void on_signal(GDBusConnection *, const char *, const char *, const char *,
			      const char *, GVariant *, gpointer data);
	GDBusConnection *connection_;
	guint id_ = 0;
	int count_ = 0;
	std::string last_body_;
};

}  // namespace test
