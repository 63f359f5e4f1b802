#include "lldp/link.h"

#include <cstring>

#include "core/log.h"
#include "core/state.h"
#include "lldp/allocation.h"
#include "lldp/exchange.h"
#include "lldp/names.h"
#include "lldp/power_units.h"
#include "poe_power_plugin.h"

namespace poe::lldp {
using core::g_state;
using core::log_msg;

namespace {

constexpr guint kNegotiationSeconds = POE_NEGOTIATION_TIMEOUT_S;

// The proxy completions and method-call completions still to come, and the
// context they will be dispatched in (the thread-default one when the
// creation started).
constinit int g_creations_in_flight = 0;
constinit int g_calls_in_flight = 0;
constinit GMainContext *g_creation_context = nullptr;

// The link as its rules see it, and what carrying out their actions needs.
constinit LinkState g_link{};
constinit char *g_owner = nullptr;  // the owner the link follows, or null
constinit int g_request = 0;        // the SetPoeRequested argument, dW
constinit GCancellable *g_call_cancellable = nullptr;  // of the call in flight
constinit guint g_retry_source = 0;
constinit gulong g_owner_handler = 0;

void on_request_done(GObject *source, GAsyncResult *result, gpointer data) noexcept;
void on_info_done(GObject *source, GAsyncResult *result, gpointer data) noexcept;
gboolean on_retry_due(gpointer) noexcept;

// Both methods are called asynchronously, so no daemon can stall the host's
// thread, with a time-out of kCallTimeoutMs: far below GDBus's default of
// 25 s, so a silent daemon is asked again within the retry series rather
// than holding the exchange, yet long enough for a daemon on a loaded
// device, which answers in milliseconds. Completions come back on the
// creation's context, the one plugin_exit waits on; each carries its
// cancellable, by which it knows whether it was stopped.
void start_call(const char *method, GVariant *arguments, GAsyncReadyCallback done)
{
	g_call_cancellable = g_cancellable_new();
	++g_calls_in_flight;
	g_main_context_push_thread_default(g_creation_context);
	g_dbus_proxy_call(g_state.lldp.lldp_proxy, method, arguments, G_DBUS_CALL_FLAGS_NONE,
			  kCallTimeoutMs, g_call_cancellable, done, g_object_ref(g_call_cancellable));
	g_main_context_pop_thread_default(g_creation_context);
}

void cancel_call()
{
	if (!g_call_cancellable)
		return;
	g_cancellable_cancel(g_call_cancellable);
	g_clear_object(&g_call_cancellable);
}

RecordFailure record_of(const LinkActions &a)
{
	return a.record ? RecordFailure::Yes : RecordFailure::No;
}

// What carrying out an event's actions follows with, when they say so: the
// event's allocation, taken; false when the host ended the plugin from
// inside a callback, and nothing is touched after it then.
using Follow = bool (*)(RecordFailure record, const void *event_data);

// The actions in their order; one body for every event, so the order has
// one home.
void carry_out(const LinkActions &a, Follow follow = nullptr, const void *event_data = nullptr)
{
	if (a.cancel_call)
		cancel_call();
	if (a.cancel_retry)
		g_clear_handle_id(&g_retry_source, g_source_remove);
	if (a.cancel_timer)
		g_clear_handle_id(&g_state.lldp.negotiation_timer, g_source_remove);
	if (a.follow && follow && !follow(record_of(a), event_data))
		return;
	if (a.arm_timer)
		g_state.lldp.negotiation_timer =
			g_timeout_add_seconds(kNegotiationSeconds, lldp_negotiation_end, nullptr);
	if (a.retry_ms) {
		log_msg(LOG_DEBUG, "Asking the LLDP daemon again in %u ms", a.retry_ms);
		g_retry_source = g_timeout_add(a.retry_ms, on_retry_due, nullptr);
	}
	if (a.send_request)
		start_call("SetPoeRequested", g_variant_new("(i)", g_request), on_request_done);
	if (a.ask_info)
		start_call("GetPoeInfo", nullptr, on_info_done);
}

void step(const LinkEvent &event)
{
	carry_out(link_next(g_link, event));
}

// The state's flag follows the rules' for the current owner: cleared for a
// new one, set once it took the request (or none was due).
void note_request()
{
	g_state.lldp.power_request_sent = g_link.request_sent ? 1 : 0;
}

// The source of a call's completion: always the link's proxy, so no
// GType check (an import and a call) is needed to take it as one.
GDBusProxy *as_proxy(GObject *source)
{
	return reinterpret_cast<GDBusProxy *>(source);
}

// The call's completion: false when it was stopped (a new owner, a gone
// one, or plugin_exit), which leaves everything as it is.
bool completion_counts(gpointer data)
{
	--g_calls_in_flight;
	g_autoptr(GCancellable) cancellable = static_cast<GCancellable *>(data);
	if (g_cancellable_is_cancelled(cancellable))
		return false;
	g_clear_object(&g_call_cancellable);
	return true;
}

void exchange_failed(const GError *error)
{
	log_msg(LOG_ERR, "Error getting LLDP info");
	step({g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? EventKind::TimedOut
									 : EventKind::Failure});
}

void on_request_done(GObject *source, GAsyncResult *result, gpointer data) noexcept
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(as_proxy(source), result, &error);
	(void)reply;  // not read: no error means the request was taken
	if (!completion_counts(data))
		return;
	if (error) {
		log_msg(LOG_ERR, "Error when making dbus call SetPoeRequested(power): %s",
			error->message);
		exchange_failed(error);
		return;
	}
	core::set_lldp_requested_power(g_request / 10.0);
	step({EventKind::RequestTaken});
	note_request();
}

void on_info_done(GObject *source, GAsyncResult *result, gpointer data) noexcept
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(as_proxy(source), result, &error);
	if (!completion_counts(data))
		return;
	if (error) {
		log_msg(LOG_ERR, "Error when making dbus call GetPoeInfo(): %s", error->message);
		exchange_failed(error);
		return;
	}
	PoeInfo info;
	const ReplyRead read = read_poe_info(reply, &info);
	if (read == ReplyRead::Unreadable) {
		exchange_failed(nullptr);
		return;
	}
	carry_out(link_next(g_link, {EventKind::Reply, read == ReplyRead::Settled}),
		  [](RecordFailure record, const void *read_info) {
			  return follow_poe_info(*static_cast<const PoeInfo *>(read_info), record) ==
				 ExchangeOutcome::Completed;
		  },
		  &info);
}

gboolean on_retry_due(gpointer) noexcept
{
	g_retry_source = 0;  // this run ends the source
	step({EventKind::RetryDue});
	return G_SOURCE_REMOVE;
}

// The owner as the proxy knows it now, against the one the link follows.
void follow_owner()
{
	g_autofree char *owner = g_dbus_proxy_get_name_owner(g_state.lldp.lldp_proxy);
	if (owner == g_owner || (owner && g_owner && std::strcmp(owner, g_owner) == 0))
		return;
	g_free(g_owner);
	g_owner = static_cast<char *>(g_steal_pointer(&owner));
	if (g_owner)
		log_msg(LOG_DEBUG, "LLDP daemon %s owns %s", g_owner, kBusName);
	else
		log_msg(LOG_DEBUG, "LLDP daemon gone: %s has no owner", kBusName);
	step({g_owner ? EventKind::OwnerAppeared : EventKind::OwnerGone});
	note_request();
}

void on_name_owner(GObject *, GParamSpec *, gpointer) noexcept
{
	follow_owner();
}

// Once, when the proxy arrives, for the whole link: a signal the daemon
// sends right behind a reply is then never missed, and it waits in the
// main context behind that reply.
void subscribe(GDBusProxy *proxy)
{
	// By the well-known name (the proxy's names, as plugin_init_dbus
	// created it): GDBus then takes only the signals of the name's current
	// owner, where it has that check; on_poe_stable checks the sender
	// itself too.
	g_state.lldp.poe_stable_subscription = g_dbus_connection_signal_subscribe(
		g_dbus_proxy_get_connection(proxy), kBusName, kInterface, "PoeStable", kObjectPath,
		nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_poe_stable, nullptr, nullptr);
	if (!g_state.lldp.poe_stable_subscription) {
		log_msg(LOG_WARNING, "Failed to connect signal: PoeStable");
		log_msg(LOG_ERR, "Error setting up linknegd listener");
		return;
	}
	log_msg(LOG_DEBUG, "Added signal to handle change in poe allocation %lu",
		static_cast<unsigned long>(g_state.lldp.poe_stable_subscription));
	g_state.lldp.lldp_listener_ready = 1;
}

void unsubscribe(GDBusProxy *proxy)
{
	if (!g_state.lldp.poe_stable_subscription)
		return;
	g_dbus_connection_signal_unsubscribe(g_dbus_proxy_get_connection(proxy),
					     g_state.lldp.poe_stable_subscription);
	g_state.lldp.poe_stable_subscription = 0;
}

void start_link(GDBusProxy *proxy)
{
	// A bus that closed while the proxy was made takes no match rule
	// (GDBus calls the AddMatch it cannot send a critical error), and no
	// daemon can be followed on it.
	if (g_dbus_connection_is_closed(g_dbus_proxy_get_connection(proxy))) {
		log_msg(LOG_ERR, "The system bus is closed: no link to the LLDP daemon");
		return;
	}
	subscribe(proxy);
	g_owner_handler = g_signal_connect(proxy, "notify::g-name-owner",
					   G_CALLBACK(on_name_owner), nullptr);
	int request = 0;
	g_link = LinkState{.request_due = request_deciwatts(core::answers().requested_power, &request)};
	g_request = request;
	g_state.lldp.power_request_sent = 0;
	follow_owner();  // the daemon may be there already
}

}  // namespace

void lldp_release_link() noexcept
{
	if (g_state.lldp.proxy_cancellable)
		g_cancellable_cancel(g_state.lldp.proxy_cancellable);
	cancel_call();
	g_clear_handle_id(&g_retry_source, g_source_remove);
	g_clear_handle_id(&g_state.lldp.negotiation_timer, g_source_remove);
	if (g_state.lldp.lldp_proxy) {
		if (g_owner_handler)
			g_signal_handler_disconnect(g_state.lldp.lldp_proxy, g_owner_handler);
		g_owner_handler = 0;
		unsubscribe(g_state.lldp.lldp_proxy);
		g_clear_object(&g_state.lldp.lldp_proxy);
	}
	g_clear_pointer(&g_owner, g_free);
	g_link = LinkState{};

	// A cancelled creation or call still dispatches its completion later,
	// into this library: wait for them here, so that nothing is left to
	// call into code the host may unload once plugin_exit has returned.
	// The completions see the cancellation and touch nothing.
	while (g_creations_in_flight > 0 || g_calls_in_flight > 0)
		(void)g_main_context_iteration(g_creation_context, TRUE);
	g_clear_pointer(&g_creation_context, g_main_context_unref);
	g_clear_object(&g_state.lldp.proxy_cancellable);
}

bool lldp_signal_from_daemon(const char *sender) noexcept
{
	if (!g_state.lldp.lldp_proxy || !sender)
		return false;
	g_autofree char *owner = g_dbus_proxy_get_name_owner(g_state.lldp.lldp_proxy);
	return owner && std::strcmp(owner, sender) == 0;
}

void lldp_link_signal(gint32 deciwatts) noexcept
{
	const bool accepted = allocation_accepted(deciwatts / 10.0, core::answers().lldp_requested_power);
	carry_out(link_next(g_link, {EventKind::Signal, accepted}),
		  [](RecordFailure, const void *allocation) {
			  return follow_signal_allocation(*static_cast<const gint32 *>(allocation));
		  },
		  &deciwatts);
}

void lldp_link_timer() noexcept
{
	step({EventKind::Timer, g_state.lldp.lldp_negotiated != 0});
}

int lldp_proxy_creations_in_flight() noexcept
{
	return g_creations_in_flight;
}

int lldp_calls_in_flight() noexcept
{
	return g_calls_in_flight;
}

guint lldp_retry_source() noexcept
{
	return g_retry_source;
}

const LinkState &lldp_link_state() noexcept
{
	return g_link;
}

}  // namespace poe::lldp

using poe::core::g_state;

extern "C" void plugin_init_dbus(void) noexcept
{
	if (poe::core::answers().hw_poe_class != 3)
		return;
	if (!g_state.lldp.use_lldp)
		return;
	// One link at a time: it lasts until plugin_exit.
	if (g_state.lldp.lldp_proxy || poe::lldp::g_creations_in_flight > 0)
		return;

	if (!g_state.lldp.proxy_cancellable)
		g_state.lldp.proxy_cancellable = g_cancellable_new();
	if (!poe::lldp::g_creation_context)
		poe::lldp::g_creation_context = g_main_context_ref_thread_default();
	++poe::lldp::g_creations_in_flight;
	g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
				 nullptr, poe::lldp::kBusName, poe::lldp::kObjectPath,
				 poe::lldp::kInterface, g_state.lldp.proxy_cancellable,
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
	    (g_state.lldp.proxy_cancellable && g_cancellable_is_cancelled(g_state.lldp.proxy_cancellable))) {
		g_clear_object(&proxy);
		return;
	}
	if (error) {
		poe::core::log_msg(LOG_ERR, "Failed to get get proxy: %s", error->message);
		return;
	}
	g_state.lldp.lldp_proxy = proxy;
	poe::lldp::start_link(proxy);
}
