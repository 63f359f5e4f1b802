// Allocation changes from the LLDP daemon and the end of an unsettled
// negotiation.
#pragma once

#include <gio/gio.h>

// The PoeStable handler.
extern "C" void on_poe_stable(GDBusConnection *connection, const gchar *sender,
			      const gchar *object_path, const gchar *interface_name,
			      const gchar *signal_name, GVariant *parameters,
			      gpointer user_data) noexcept;

// The 30-second timer: repeats the exchange, recording a failure, when the
// allocation is still not accepted. Runs once.
extern "C" gboolean lldp_negotiation_end(gpointer user_data) noexcept;
