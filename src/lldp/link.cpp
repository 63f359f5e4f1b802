#include "lldp/link.h"

#include "core/log.h"
#include "core/state.h"
#include "lldp/allocation.h"
#include "lldp/exchange.h"
#include "lldp/names.h"
#include "poe_power_plugin.h"

namespace poe::lldp {
using core::g_state;
using core::log_msg;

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

// Before the first exchange, so that an allocation change the daemon
// announces right after its reply is not lost: the match rule and GDBus's
// question for the name's owner reach the bus ahead of the calls. A signal
// that arrives during the exchange waits in the main context (the calls are
// synchronous and dispatch nothing) and is handled after it.
void subscribe(GDBusProxy *proxy)
{
	// By the well-known name: GDBus then takes only the signals of the
	// name's current owner, where it has that check; on_poe_stable checks
	// the sender itself too.
	g_state.poe_stable_subscription = g_dbus_connection_signal_subscribe(
		g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
		g_dbus_proxy_get_interface_name(proxy), "PoeStable",
		g_dbus_proxy_get_object_path(proxy), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
		on_poe_stable, nullptr, nullptr);
}

void unsubscribe(GDBusProxy *proxy)
{
	if (!g_state.poe_stable_subscription)
		return;
	g_dbus_connection_signal_unsubscribe(g_dbus_proxy_get_connection(proxy),
					     g_state.poe_stable_subscription);
	g_state.poe_stable_subscription = 0;
}

void arm()
{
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
	unsubscribe(g_state.lldp_proxy);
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
		(void)g_main_context_iteration(g_creation_context, TRUE);
	g_clear_pointer(&g_creation_context, g_main_context_unref);
	g_clear_object(&g_state.proxy_cancellable);
}

bool lldp_signal_from_daemon(const char *sender) noexcept
{
	if (!g_state.lldp_proxy || !sender)
		return false;
	g_autofree char *owner = g_dbus_proxy_get_name_owner(g_state.lldp_proxy);
	return owner && g_strcmp0(owner, sender) == 0;
}

int lldp_proxy_creations_in_flight() noexcept
{
	return g_creations_in_flight;
}

}  // namespace poe::lldp

using poe::core::g_state;

extern "C" void plugin_init_dbus(void) noexcept
{
	if (g_state.hw_poe_class != 3)
		return;
	if (!g_state.use_lldp)
		return;

	if (!g_state.proxy_cancellable)
		g_state.proxy_cancellable = g_cancellable_new();
	if (!poe::lldp::g_creation_context)
		poe::lldp::g_creation_context = g_main_context_ref_thread_default();
	++poe::lldp::g_creations_in_flight;
	g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
				 nullptr, poe::lldp::kBusName, poe::lldp::kObjectPath,
				 poe::lldp::kInterface, g_state.proxy_cancellable,
				 on_proxy_acquired, nullptr);
}

extern "C" void on_proxy_acquired(GObject *, GAsyncResult *result, gpointer) noexcept
{
	if (poe::lldp::g_creations_in_flight > 0)
		--poe::lldp::g_creations_in_flight;

	g_autoptr(GError) error = nullptr;
	GDBusProxy *proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
	// Cancelled by plugin_exit, which is waiting for this completion; one
	// that finished just before the cancellation is dropped all the same.
	if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
	    (g_state.proxy_cancellable && g_cancellable_is_cancelled(g_state.proxy_cancellable))) {
		g_clear_object(&proxy);
		return;
	}

	poe::lldp::replace_proxy(proxy);
	if (error)
		poe::core::log_msg(LOG_ERR, "Failed to get get proxy: %s", error->message);
	if (!g_state.lldp_proxy || g_state.lldp_listener_ready)
		return;

	poe::lldp::subscribe(g_state.lldp_proxy);
	const poe::lldp::ExchangeOutcome outcome =
		poe::lldp::lldp_query_power(g_state.lldp_proxy, poe::lldp::RecordFailure::No);
	if (outcome == poe::lldp::ExchangeOutcome::Ended)  // plugin_exit released everything
		return;
	if (outcome == poe::lldp::ExchangeOutcome::Failed) {
		// A failed first exchange leaves no subscription.
		poe::lldp::unsubscribe(g_state.lldp_proxy);
		poe::core::log_msg(LOG_ERR, "Error getting LLDP info");
		return;
	}
	poe::lldp::arm();
}
