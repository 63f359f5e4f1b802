// Allocation changes from the LLDP daemon and the end of an unsettled
// negotiation.
#pragma once

#include <gio/gio.h>

namespace poe::lldp {

// A PoeStable body from the daemon: the allocation, its acceptance, the
// record of a lost one, the host's notice and the publication of a changed
// value. on_poe_stable calls it for the daemon's signals only.
void follow_poe_stable(GVariant *parameters) noexcept;

}  // namespace poe::lldp

// The PoeStable handler: ignores every sender but the current owner of the
// daemon's name.
extern "C" void on_poe_stable(GDBusConnection *connection, const gchar *sender,
			      const gchar *object_path, const gchar *interface_name,
			      const gchar *signal_name, GVariant *parameters,
			      gpointer user_data) noexcept;

// The 30-second timer: repeats the exchange, recording a failure, when the
// allocation is still not accepted; the exchange publishes one it accepts
// then. Drops the link when a call fails. Runs once.
extern "C" gboolean lldp_negotiation_end(gpointer user_data) noexcept;
