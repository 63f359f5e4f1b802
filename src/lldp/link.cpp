#include "lldp/link.h"

#include "frame/log.h"
#include "frame/state.h"
#include "lldp/allocation.h"
#include "lldp/exchange.h"
#include "lldp/names.h"
#include "poe_power_plugin.h"

namespace poe {
namespace {

constexpr guint kNegotiationSeconds = 30;

// The proxy completions still to come, and the context they will be
// dispatched in (the thread-default one when the creation started).
constinit int g_creations_in_flight = 0;
constinit GMainContext *g_creation_context = nullptr;

// A completed creation replaces the proxy held so far. The subscription
// lives on the connection: it stays with a proxy on the same connection and
// goes with any other, so that it never outlives the proxy it came from.
void replace_proxy(GDBusProxy *proxy)
{
	GDBusProxy *old = g_state.lldp_proxy;
	if (old && g_state.poe_stable_subscription &&
	    (!proxy || g_dbus_proxy_get_connection(proxy) != g_dbus_proxy_get_connection(old))) {
		g_dbus_connection_signal_unsubscribe(g_dbus_proxy_get_connection(old),
						     g_state.poe_stable_subscription);
		g_state.poe_stable_subscription = 0;
	}
	g_state.lldp_proxy = proxy;
	if (old)
		g_object_unref(old);
}

void subscribe_and_arm(GDBusProxy *proxy)
{
	// By the well-known name: GDBus then takes only the signals of the
	// name's current owner.
	g_state.poe_stable_subscription = g_dbus_connection_signal_subscribe(
		g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
		g_dbus_proxy_get_interface_name(proxy), "PoeStable",
		g_dbus_proxy_get_object_path(proxy), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
		on_poe_stable, nullptr, nullptr);
	if (!g_state.poe_stable_subscription) {
		log_msg(LOG_WARNING, "Failed to connect signal: PoeStable");
		log_msg(LOG_ERR, "Error setting up linknegd listener");
		return;
	}
	log_msg(LOG_DEBUG, "Added signal to handle change in poe allocation %lu",
		static_cast<unsigned long>(g_state.poe_stable_subscription));

	if (!g_state.lldp_negotiated)
		g_state.negotiation_timer =
			g_timeout_add_seconds(kNegotiationSeconds, lldp_negotiation_end, nullptr);
	g_state.lldp_listener_ready = 1;
}

}  // namespace

void lldp_drop_link() noexcept
{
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

void lldp_release_link() noexcept
{
	if (g_state.proxy_cancellable)
		g_cancellable_cancel(g_state.proxy_cancellable);
	g_clear_handle_id(&g_state.negotiation_timer, g_source_remove);
	lldp_drop_link();

	// A cancelled creation still dispatches its completion later, into this
	// library: wait for it here, so that nothing is left to call into code
	// the host may unload once plugin_exit has returned. The completions see
	// the cancellation and touch nothing.
	while (g_creations_in_flight > 0)
		g_main_context_iteration(g_creation_context, TRUE);
	g_clear_pointer(&g_creation_context, g_main_context_unref);
	g_clear_object(&g_state.proxy_cancellable);
}

int lldp_proxy_creations_in_flight() noexcept
{
	return g_creations_in_flight;
}

}  // namespace poe

using poe::g_state;

extern "C" void plugin_init_dbus(void) noexcept
{
	if (g_state.hw_poe_class != 3)
		return;
	if (!g_state.use_lldp)
		return;

	if (!g_state.proxy_cancellable)
		g_state.proxy_cancellable = g_cancellable_new();
	if (!poe::g_creation_context)
		poe::g_creation_context = g_main_context_ref_thread_default();
	++poe::g_creations_in_flight;
	g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
				 nullptr, poe::lldp::kBusName, poe::lldp::kObjectPath,
				 poe::lldp::kInterface, g_state.proxy_cancellable,
				 on_proxy_acquired, nullptr);
}

extern "C" void on_proxy_acquired(GObject *, GAsyncResult *result, gpointer) noexcept
{
	if (poe::g_creations_in_flight > 0)
		--poe::g_creations_in_flight;

	g_autoptr(GError) error = nullptr;
	GDBusProxy *proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
	// Cancelled by plugin_exit, which is waiting for this completion.
	if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
		return;

	poe::replace_proxy(proxy);
	if (error) {
		poe::log_msg(LOG_ERR, "Failed to get get proxy: %s", error->message);
		g_clear_error(&error);
	}
	if (!g_state.lldp_proxy || g_state.lldp_listener_ready)
		return;

	if (!poe::lldp_query_power(g_state.lldp_proxy, 0)) {
		poe::log_msg(LOG_ERR, "Error getting LLDP info");
		return;
	}
	poe::subscribe_and_arm(g_state.lldp_proxy);
}
