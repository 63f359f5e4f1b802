/*
 * Obtains the process's shared system bus connection and passes its closing on to the callback
 * from the first successful connect.
 */
#include "system_bus.h"

namespace host {

SystemBus::~SystemBus()
{
	if (!bus_)
		return;
	// The connection is shared and may outlive this object; still connected, the handler would
	// then run with a dangling pointer.
	g_signal_handler_disconnect(bus_, closed_handler_);
	g_clear_object(&bus_);
}

bool SystemBus::connect(void (*on_lost)(const char *message), std::string *error)
{
	if (!bus_) {
		g_autoptr(GError) failure = nullptr;
		bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
		if (!bus_) {
			*error = std::string("cannot reach the system bus: ") + failure->message;
			return false;
		}
		on_lost_ = on_lost;
		g_dbus_connection_set_exit_on_close(bus_, FALSE);
		closed_handler_ = g_signal_connect(bus_, "closed", G_CALLBACK(on_closed), this);
	}
	if (g_dbus_connection_is_closed(bus_)) {
		*error = "lost the system bus";
		return false;
	}
	return true;
}

void SystemBus::on_closed(GDBusConnection *, gboolean, GError *error, gpointer data) noexcept
{
	static_cast<SystemBus *>(data)->on_lost_(error ? error->message : nullptr);
}

}  // namespace host
