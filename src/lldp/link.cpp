#include "lldp/link.h"

#include "frame/state.h"
#include "poe_power_plugin.h"

namespace poe {

void lldp_release_link() noexcept
{
	if (g_state.proxy_cancellable) {
		g_cancellable_cancel(g_state.proxy_cancellable);
		g_clear_object(&g_state.proxy_cancellable);
	}
	g_clear_handle_id(&g_state.negotiation_timer, g_source_remove);
	if (!g_state.lldp_proxy)
		return;
	if (g_state.poe_stable_subscription) {
		g_dbus_connection_signal_unsubscribe(
			g_dbus_proxy_get_connection(g_state.lldp_proxy),
			g_state.poe_stable_subscription);
		g_state.poe_stable_subscription = 0;
	}
	g_clear_object(&g_state.lldp_proxy);
}

}  // namespace poe

// The link is started only for class 3 with LLDP enabled; until the LLDP
// exchange is wired in, there is nothing to start.
extern "C" void plugin_init_dbus(void) noexcept {}

extern "C" void on_proxy_acquired(GObject *, GAsyncResult *, gpointer) noexcept {}
