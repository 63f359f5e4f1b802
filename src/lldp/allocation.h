// Allocation changes from the LLDP daemon and the end of an unsettled
// negotiation.
#pragma once

#include <gio/gio.h>

namespace poe::lldp {

// The state write that every allocation the plugin takes shares, from a
// signal or from an exchange: the power and the class it stands for. The
// power, in watts, which the caller hands on.
double take_allocation(gint32 deciwatts) noexcept;

// A PoeStable body's allocation: false, with a warning that names what was
// wrong, for a body of another type than "(i)" or a value outside 0 to
// 255 dW. Such a body is not an allocation and changes nothing.
bool read_poe_stable(GVariant *parameters, gint32 *deciwatts) noexcept;

// A signal's allocation taken: its acceptance, the record of a lost one,
// the host's notice and the publication of a changed value. False when the
// host ended the plugin from inside its callback.
[[nodiscard]] bool follow_signal_allocation(gint32 deciwatts) noexcept;

// A PoeStable body from the daemon, read, then followed as the link's rules
// say. on_poe_stable calls it for the daemon's signals only.
void follow_poe_stable(GVariant *parameters) noexcept;

}  // namespace poe::lldp

// The PoeStable handler: ignores every sender but the current owner of the
// daemon's name.
extern "C" void on_poe_stable(GDBusConnection *connection, const gchar *sender,
			      const gchar *object_path, const gchar *interface_name,
			      const gchar *signal_name, GVariant *parameters,
			      gpointer user_data) noexcept;

// The 30-second timer: hands the link's rules its run, which repeats the
// exchange, recording a failure, when the allocation is still not
// accepted. Runs once.
extern "C" gboolean lldp_negotiation_end(gpointer user_data) noexcept;
