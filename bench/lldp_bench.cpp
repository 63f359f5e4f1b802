// The D-Bus road, on a private bus with the simulated daemon:
//   exchange  one lldp_query_power (SetPoeRequested, then GetPoeInfo) against
//             the same two calls made bare on the same connection;
//   signal    from the trigger of a PoeStable emission to set_extra_power_cb,
//             against a bare subscriber on the same connection receiving the
//             same signal;
// and the heap allocations of on_poe_stable and update_power_allowed.
#include <cstdio>
#include <string>

#include "alloc_count.h"
#include "benchmarks.h"
#include "bus.h"
#include "daemon_names.h"
#include "detection/allowed_power.h"
#include "frame/state.h"
#include "harness.h"
#include "lldp/allocation.h"
#include "lldp/exchange.h"
#include "poe_power_plugin.h"

namespace bench {
namespace {

using poe::g_state;

using test::kBusName;
using test::kInterface;
using test::kObjectPath;

// The host's callbacks only take the time.
Clock::time_point g_extra_at;
int g_extra_calls = 0;
int record_extra_power(double)
{
	g_extra_at = Clock::now();
	++g_extra_calls;
	return 1;
}
void record_changed() {}

// The plugin started on the class file road as a class 3 device with LLDP,
// its link up through plugin_init_dbus as a host would bring it up.
void start_linked_plugin(const Sandbox &box)
{
	const std::string class_file = box.file("poeclass");
	write_file(class_file, "3\n");
	const std::string allowed = box.file("power_allowed");
	write_file(allowed, "");
	const std::string config = box.file("lldp.conf");
	write_file(config, "[poe]\nUseLLDP=true\nRequestedPower=13\nidle_power=4\n"
			   "CameraPowerAllowedPath=" + allowed + "\n");
	reset_plugin(box.file("lldp-store"), class_file);
	if (!plugin_init("root", config.c_str(), record_extra_power, record_changed))
		fail("plugin_init for the link");
	plugin_init_dbus();
	wait_until([] { return g_state.lldp_listener_ready == 1; }, "the plugin's link");
}

double bare_exchange(GDBusConnection *connection, const std::string &owner)
{
	const Clock::time_point start = Clock::now();
	for (const char *method : {"SetPoeRequested", "GetPoeInfo"}) {
		g_autoptr(GError) error = nullptr;
		GVariant *arguments = method[0] == 'S' ? g_variant_new("(i)", 130) : nullptr;
		g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
			connection, owner.c_str(), kObjectPath, kInterface, method, arguments, nullptr,
			G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
		if (!reply)
			fail(std::string("bare ") + method + ": " + error->message);
	}
	return elapsed_ns(start);
}

void exchange_benchmark(const PrivateBus &bus, double scale)
{
	GDBusProxy *proxy = g_state.lldp_proxy;
	GDBusConnection *connection = g_dbus_proxy_get_connection(proxy);
	const Samples samples = interleave(
		static_cast<int>(1000 * scale),
		[&] {
			g_state.power_request_sent = 0;  // both calls, as on the first exchange
			const Clock::time_point start = Clock::now();
			if (poe::lldp_query_power(proxy, poe::RecordFailure::No) !=
			    poe::ExchangeOutcome::Completed)
				fail("lldp_query_power");
			return elapsed_ns(start);
		},
		[&] { return bare_exchange(connection, bus.daemon_owner()); });
	report_ratio("exchange", samples, 1.10);
}

struct BareSubscriber {
	Clock::time_point at;
	int calls = 0;
	static void on_signal(GDBusConnection *, const char *, const char *, const char *,
			      const char *, GVariant *, gpointer data)
	{
		auto *self = static_cast<BareSubscriber *>(data);
		self->at = Clock::now();
		++self->calls;
	}
};

// Both figures come from the same emissions: the bare subscriber, made
// before the plugin's, is dispatched first, so its time holds nothing of
// the plugin's, and the plugin's holds the bare dispatch on top of its own
// (the comparison leans against the plugin).
void signal_benchmark(const PrivateBus &bus, const BareSubscriber &bare, double scale)
{
	GDBusConnection *connection = bus.connection();
	Samples samples;
	int reversed = 0;
	const int rounds = static_cast<int>(1000 * scale);
	for (int i = 0; i < rounds; ++i) {
		const int bare_before = bare.calls;
		const int plugin_before = g_extra_calls;
		// A changed value, above the request: the link came up with 20 W settled.
		const gint32 deciwatts = 201 + i % 2;
		const Clock::time_point start = Clock::now();
		g_dbus_connection_call(connection, bus.daemon_owner().c_str(), kObjectPath,
				       test::kSimControl, "EmitPoeStable",
				       g_variant_new("(i)", deciwatts), nullptr,
				       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
		wait_until([&] { return bare.calls > bare_before && g_extra_calls > plugin_before; },
			   "PoeStable");
		samples.plugin.push_back(
			std::chrono::duration<double, std::nano>(g_extra_at - start).count());
		samples.baseline.push_back(
			std::chrono::duration<double, std::nano>(bare.at - start).count());
		reversed += bare.at > g_extra_at;
	}
	report_ratio("signal", samples, 1.20);
	if (reversed)
		std::printf("  signal: the bare subscriber ran after the plugin in %d of %d rounds\n",
			    reversed, rounds);
}

GVariant *serialized(gint32 deciwatts)
{
	g_autoptr(GBytes) bytes = g_bytes_new(&deciwatts, sizeof deciwatts);
	return g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(i)"), bytes, TRUE));
}

void allocation_counts(const Sandbox &box, const std::string &owner, double scale)
{
	if (!allocations_counted()) {
		std::printf("allocations not counted (sanitizer build)\n");
		return;
	}
	const int calls = static_cast<int>(1000 * scale);
	// Serialized bodies, as GDBus hands them over from a message, from the
	// daemon: the sender check is part of the figure.
	g_autoptr(GVariant) high = serialized(200);
	g_autoptr(GVariant) low = serialized(201);
	// Warm: the allowed-power stream's buffer is made on its first write.
	on_poe_stable(nullptr, owner.c_str(), kObjectPath, kInterface, "PoeStable", high, nullptr);
	long total = 0;
	for (int i = 0; i < calls; ++i) {
		GVariant *body = i % 2 ? high : low;
		start_counting();
		on_poe_stable(nullptr, owner.c_str(), kObjectPath, kInterface, "PoeStable", body,
			      nullptr);
		total += stop_counting();
	}
	report("allocations_per_on_poe_stable", static_cast<double>(total) / calls, "",
	       "a changed value each call");
	total = 0;
	for (int i = 0; i < calls; ++i) {
		start_counting();
		poe::update_power_allowed(i % 2 ? 20.0 : 20.1);
		total += stop_counting();
	}
	const double per_call = static_cast<double>(total) / calls;
	report("allocations_per_update_power_allowed", per_call, "",
	       per_call == 0 ? "target 0" : "target 0 (not met)");
	(void)box;
}

}  // namespace

void lldp_benchmarks(const Sandbox &box, double scale)
{
	// The daemon's requested field matches the plugin's request: the
	// signals below are accepted allocations, none is recorded.
	PrivateBus bus(box.dir(), {"version 2", "requested 13", "allocation 20", "stable on"});
	BareSubscriber bare;
	const guint id = g_dbus_connection_signal_subscribe(
		bus.connection(), kBusName, kInterface, "PoeStable", kObjectPath, nullptr,
		G_DBUS_SIGNAL_FLAGS_NONE, BareSubscriber::on_signal, &bare, nullptr);
	start_linked_plugin(box);
	exchange_benchmark(bus, scale);
	signal_benchmark(bus, bare, scale);
	g_dbus_connection_signal_unsubscribe(bus.connection(), id);
	allocation_counts(box, bus.daemon_owner(), scale);
	if (g_state.negotiation_counter != 0)
		fail("an allocation was recorded as lost");
	reset_plugin(box.file("lldp-store"), box.file("poeclass"));
}

}  // namespace bench
