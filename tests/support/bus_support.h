// Child processes for a private message bus: dbus-daemon, the simulated LLDP
// daemon, and waits on the default main context. Without GoogleTest: each
// failure is returned as text for the caller to report.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace test {

// Starts `argv` as a child that ends with this process, also when it
// crashes: left behind, it would hold CTest's output pipe open.
GSubprocess *spawn_child(const char *const *argv, GSubprocessFlags flags, GError **error);
// For g_spawn_* calls: the same end with this process.
void end_with_parent(gpointer);

// Iterates the default main context until `done` holds or `timeout_ms` has
// passed; returns `done()`.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 5000);
// Dispatches what is already pending in the default main context.
void drain_main_context();

// A dbus-daemon with `config` listening in `socket_dir`, its standard error
// dropped when `quiet`; the address, or "" with `*error` set. stop_daemon
// ends it.
struct Daemon {
	GSubprocess *process = nullptr;
	std::string address;
};
Daemon start_daemon(const std::string &config, const std::string &socket_dir,
		    std::string *error, bool quiet = false);
void stop_daemon(Daemon &daemon);

}  // namespace test
