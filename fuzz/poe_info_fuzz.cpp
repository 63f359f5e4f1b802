// Any GetPoeInfo reply body, of any type, through a real GDBus proxy: the
// daemon's side is a peer connection over a socket pair whose filter
// answers every call with the body of the input; the reply is read and
// followed as the link does. The state must follow a "(buiibi)" body as the
// daemon's interface gives it, and any other body, or a version 2
// allocation outside 0 to 255 dW, must be a failed exchange that leaves
// the state alone.
//
// Input: one byte of flags, then a GVariant (see variant_input.h).
#include <sys/socket.h>

#include <gio/gio.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "daemon_names.h"
#include "core/state.h"
#include "fuzz_support.h"
#include "history/store.h"
#include "host_recorder.h"
#include "lldp/exchange.h"
#include "lldp/link.h"
#include "test_support.h"
#include "variant_input.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;

using test::kInterface;
using test::kObjectPath;
constexpr char kInfoType[] = "(buiibi)";

// What the daemon's side answers; read on GDBus's worker thread.
struct Script {
	std::mutex mutex;
	GVariant *body = nullptr;  // a tuple
	bool fail_set = false;
	bool fail_get = false;
	int set_calls = 0;
	int get_calls = 0;
} g_script;

GDBusMessage *answer(GDBusConnection *connection, GDBusMessage *message, gboolean incoming,
		     gpointer)
{
	if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
		return message;
	const bool get = g_strcmp0(g_dbus_message_get_member(message), "GetPoeInfo") == 0;
	g_autoptr(GDBusMessage) reply = nullptr;
	{
		std::lock_guard lock(g_script.mutex);
		++(get ? g_script.get_calls : g_script.set_calls);
		if (get ? g_script.fail_get : g_script.fail_set) {
			reply = g_dbus_message_new_method_error_literal(
				message, test::kFailedError, "refused");
		} else {
			reply = g_dbus_message_new_method_reply(message);
			g_dbus_message_set_body(reply, g_script.body);
		}
	}
	(void)g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
					     nullptr, nullptr);
	g_object_unref(message);
	return nullptr;  // answered here
}

struct Peer {
	GDBusConnection *daemon = nullptr;
	GDBusConnection *plugin = nullptr;
	GDBusProxy *proxy = nullptr;
};

void on_daemon_ready(GObject *, GAsyncResult *result, gpointer data)
{
	static_cast<Peer *>(data)->daemon = g_dbus_connection_new_finish(result, nullptr);
}

GIOStream *stream_of(int fd)
{
	g_autoptr(GSocket) socket = g_socket_new_from_fd(fd, nullptr);
	fuzz::check(socket != nullptr, "a socket of the pair");
	return G_IO_STREAM(g_socket_connection_factory_create_connection(socket));
}

// Made once: both ends of a peer connection, authenticated, and the proxy.
const Peer &peer()
{
	static Peer made = [] {
		Peer p;
		int fds[2];
		fuzz::check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0,
			    "a socket pair");
		g_autoptr(GIOStream) daemon_stream = stream_of(fds[0]);
		g_autoptr(GIOStream) plugin_stream = stream_of(fds[1]);
		g_autofree char *guid = g_dbus_generate_guid();
		// The server side authenticates on a thread of its own while this
		// one runs the client side.
		g_dbus_connection_new(daemon_stream, guid,
				      static_cast<GDBusConnectionFlags>(
					      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
					      G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING),
				      nullptr, nullptr, on_daemon_ready, &p);
		p.plugin = g_dbus_connection_new_sync(
			plugin_stream, nullptr, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
			nullptr, nullptr);
		while (!p.daemon)
			g_main_context_iteration(nullptr, TRUE);
		fuzz::check(p.plugin != nullptr, "the peer connection");
		g_dbus_connection_add_filter(p.daemon, answer, nullptr, nullptr);
		g_dbus_connection_start_message_processing(p.daemon);
		p.proxy = g_dbus_proxy_new_sync(
			p.plugin,
			static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
						     G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
			nullptr, nullptr, kObjectPath, kInterface, nullptr, nullptr);
		fuzz::check(p.proxy != nullptr, "the proxy");
		return p;
	}();
	return made;
}

// The body as a reply carries it (D-Bus bodies are tuples), or null when it
// cannot travel over D-Bus at all (maybe types, too deep a nesting).
GVariant *as_reply_body(GVariant *value)
{
	g_autoptr(GVariant) body =
		g_variant_is_of_type(value, G_VARIANT_TYPE_TUPLE)
			? g_variant_ref(value)
			: g_variant_ref_sink(g_variant_new_tuple(&value, 1));
	// D-Bus has no maybe type, among others: the tuple's members must make
	// a D-Bus signature.
	const char *type = g_variant_get_type_string(body);
	const std::string members(type + 1, std::strlen(type) - 2);
	if (!g_variant_is_signature(members.c_str()))
		return nullptr;
	g_autoptr(GDBusMessage) probe =
		g_dbus_message_new_method_call(nullptr, kObjectPath, kInterface, "GetPoeInfo");
	g_dbus_message_set_serial(probe, 1);
	g_dbus_message_set_body(probe, body);
	gsize length = 0;
	g_autofree guchar *blob = g_dbus_message_to_blob(probe, &length,
							  G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
	if (!blob)
		return nullptr;
	g_autoptr(GDBusMessage) back = g_dbus_message_new_from_blob(
		blob, length, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
	if (!back)
		return nullptr;
	return g_variant_ref(g_dbus_message_get_body(back) ? g_dbus_message_get_body(back) : body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return -1;
	g_autoptr(GVariant) value = fuzz::variant_from_input(data + 1, size - 1, kInfoType);
	if (!value)
		return -1;
	g_autoptr(GVariant) body = as_reply_body(value);
	if (!body)
		return -1;
	const Peer &p = peer();
	fuzz::reset_plugin();
	const fuzz::Sandbox &box = fuzz::sandbox();
	std::error_code ignored;
	std::filesystem::remove_all(box.store, ignored);
	fuzz::check(poe::history::setup_persistent(test::current_user_name().c_str()) &&
			    poe::history::read_negotiation_counter(),
		    "the store opens");

	const int flags = data[0];
	const poe::lldp::RecordFailure record =
		flags & 2 ? poe::lldp::RecordFailure::Yes : poe::lldp::RecordFailure::No;
	{
		std::lock_guard lock(g_script.mutex);
		g_clear_pointer(&g_script.body, g_variant_unref);
		g_script.body = g_variant_ref(body);
		g_script.fail_set = g_script.fail_get = false;
		g_script.set_calls = g_script.get_calls = 0;
	}
	g_state.answers.received_power = -1.0;
	HostRecorder::reset();
	g_state.budget.power_changed_cb = HostRecorder::power_changed;

	// The call made here, waited for; the link's own are asynchronous.
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply =
		g_dbus_proxy_call_sync(p.proxy, "GetPoeInfo", nullptr, G_DBUS_CALL_FLAGS_NONE,
				       poe::lldp::kCallTimeoutMs, nullptr, &error);
	fuzz::check(reply != nullptr, "the reply travels");
	poe::lldp::PoeInfo info;
	const poe::lldp::ReplyRead read = poe::lldp::read_poe_info(reply, &info);
	const bool readable = read != poe::lldp::ReplyRead::Unreadable;
	if (readable)
		fuzz::check(poe::lldp::follow_poe_info(info, record) ==
				    poe::lldp::ExchangeOutcome::Completed,
			    "a reply read is followed to its end");
	while (g_main_context_pending(nullptr))
		g_main_context_iteration(nullptr, FALSE);
	fuzz::check(HostRecorder::changed_calls == (readable ? 1 : 0),
		    "the host is told after each exchange that was read");

	bool accepted = false;
	if (g_variant_is_of_type(body, G_VARIANT_TYPE(kInfoType))) {
		guint32 version = 0;
		gint32 allocated = 0;
		gint32 requested = 0;
		gboolean stable = FALSE;
		g_variant_get(body, "(buiibi)", nullptr, &version, &allocated, &requested, &stable,
			      nullptr);
		if (version == 2 && (allocated < 0 || allocated > 255)) {
			fuzz::check(!readable, "an allocation out of range is a failed exchange");
		} else if (version == 2) {
			fuzz::check(g_state.answers.received_power == allocated / 10.0 &&
					    g_state.answers.lldp_requested_power == requested / 10.0,
				    "version 2 gives the allocation and the request");
			fuzz::check(g_state.answers.sw_poe_class == (allocated / 10.0 < 13.0 ? 3 : 4),
				    "the allocation's class");
			fuzz::check(g_state.lldp.lldp_negotiated == (stable ? 1 : 0), "stable is accepted");
			accepted = stable;
		} else if (version == 1) {
			fuzz::check(g_state.answers.sw_poe_class == 4 && g_state.lldp.lldp_negotiated == 1,
				    "version 1 is class 4, accepted");
			accepted = true;
		} else {
			fuzz::check(g_state.lldp.lldp_negotiated == 0, "another version is not accepted");
		}
	} else {
		fuzz::check(!readable, "a body of another type is a failed exchange");
	}
	if (!readable)
		fuzz::check(g_state.lldp.lldp_negotiated == 0 && g_state.answers.received_power == -1.0 &&
				    g_state.answers.sw_poe_class == -1,
			    "a failed exchange leaves the allocation unknown");
	fuzz::check(g_state.history.negotiation_counter ==
			    (readable && !accepted && record == poe::lldp::RecordFailure::Yes ? 1 : 0),
		    "a failed negotiation is recorded when asked");
	fuzz::check(g_state.budget.last_published_power == (accepted ? g_state.answers.received_power : 0.0),
		    "an accepted allocation is published, nothing else");
	return 0;
}
