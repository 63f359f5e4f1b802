// The process's shared system bus connection, the one the plugin's proxy
// uses too, watched for its loss. GLib would end the process with SIGTERM
// when it closes, which looks like a clean stop; a lost bus is a failure,
// reported as such.
#pragma once

#include <gio/gio.h>

#include <string>

namespace host {

class SystemBus {
public:
	SystemBus() = default;
	~SystemBus();
	SystemBus(const SystemBus &) = delete;
	SystemBus &operator=(const SystemBus &) = delete;

	// Connects once (later calls only check); `on_lost` runs on the main
	// loop when the bus closes. False with `*error` set when the bus cannot
	// be reached or is already gone.
	bool connect(void (*on_lost)(const char *message), std::string *error);

private:
	static void on_closed(GDBusConnection *, gboolean, GError *error, gpointer data) noexcept;

	GDBusConnection *bus_ = nullptr;
	gulong closed_handler_ = 0;
	void (*on_lost_)(const char *message) = nullptr;
};

}  // namespace host
