// The D-Bus road, on a private bus with the simulated daemon:
//   exchange  the link's two calls (SetPoeRequested, then GetPoeInfo) through
//             its proxy with the reply read and followed, against the same
//             two calls made bare on the same connection;
//   signal    from the trigger of a PoeStable emission to set_extra_power_cb,
//             against a bare subscriber on the same connection receiving the
//             same signal;
//   signal_cpu the CPU time of one PoeStable in the plugin's handler,
//             against a bare handler on the same connection that reads the
//             body and writes the attribute;
// and the heap allocations of on_poe_stable and update_power_allowed.
#include <time.h>

#include <cstdio>
#include <string>

#include "alloc_count.h"
#include "benchmarks.h"
#include "bus.h"
#include "daemon_names.h"
#include "budget/allowed_power.h"
#include "core/state.h"
#include "harness.h"
#include "lldp/allocation.h"
#include "lldp/exchange.h"
#include "lldp/link.h"
#include "poe_power_plugin.h"

namespace bench {
namespace {

using poe::core::g_state;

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
	wait_until(
		[] {
			return g_state.lldp.lldp_listener_ready == 1 && g_state.lldp.power_request_sent == 1 &&
			       poe::lldp::lldp_calls_in_flight() == 0;
		},
		"the plugin's link");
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

// Both calls, as to a new owner, waited for here (the link's own are
// asynchronous), and the reply taken as the link takes it.
void plugin_exchange(GDBusProxy *proxy)
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) taken =
		g_dbus_proxy_call_sync(proxy, "SetPoeRequested", g_variant_new("(i)", 130),
				       G_DBUS_CALL_FLAGS_NONE, poe::lldp::kCallTimeoutMs, nullptr, &error);
	if (!taken)
		fail(std::string("SetPoeRequested: ") + error->message);
	g_autoptr(GVariant) reply = g_dbus_proxy_call_sync(proxy, "GetPoeInfo", nullptr,
							   G_DBUS_CALL_FLAGS_NONE,
							   poe::lldp::kCallTimeoutMs, nullptr, &error);
	if (!reply)
		fail(std::string("GetPoeInfo: ") + error->message);
	poe::lldp::PoeInfo info;
	if (poe::lldp::read_poe_info(reply, &info) == poe::lldp::ReplyRead::Unreadable ||
	    poe::lldp::follow_poe_info(info, poe::lldp::RecordFailure::No) !=
		    poe::lldp::ExchangeOutcome::Completed)
		fail("the reply");
}

void exchange_benchmark(const PrivateBus &bus, double scale)
{
	GDBusProxy *proxy = g_state.lldp.lldp_proxy;
	GDBusConnection *connection = g_dbus_proxy_get_connection(proxy);
	const Samples samples = interleave(
		static_cast<int>(1000 * scale),
		[&] {
			const Clock::time_point start = Clock::now();
			plugin_exchange(proxy);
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

double cpu_ns(clockid_t clock)
{
	timespec now;
	clock_gettime(clock, &now);
	return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// What the plugin's handler does at the least: the value from the body,
// written to the attribute in milliwatts.
struct BareHandler {
	FILE *attribute = nullptr;
	void handle(GVariant *parameters) const
	{
		gint32 deciwatts = 0;
		g_variant_get(parameters, "(i)", &deciwatts);
		std::fprintf(attribute, "%d", deciwatts * 100);
		std::fflush(attribute);
	}
};

// One subscription, made as the plugin makes its own, in place of the
// plugin's: each signal goes to on_poe_stable or to the bare handler, so
// that the two differ in the handler only. The figure is the handler's time
// on the thread's CPU clock (one read of that clock included); GDBus's share
// (the worker thread reading and routing the message, the wake-up and
// dispatch on the main context) is the same for both and printed beside
// it, as the process's CPU time for the round. The daemon emits on a line
// on its standard input, so no D-Bus call of this process is in a round.
struct CpuRound {
	const BareHandler *bare = nullptr;
	bool to_plugin = false;
	int handled = 0;
	double handler_ns = 0;  // the handler's own, on the thread's clock
	static void on_signal(GDBusConnection *connection, const char *sender, const char *path,
			      const char *interface, const char *name, GVariant *parameters,
			      gpointer data)
	{
		auto *self = static_cast<CpuRound *>(data);
		const double start = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
		if (self->to_plugin)
			on_poe_stable(connection, sender, path, interface, name, parameters, nullptr);
		else
			self->bare->handle(parameters);
		self->handler_ns = cpu_ns(CLOCK_THREAD_CPUTIME_ID) - start;
		++self->handled;
	}
};

void signal_cpu_benchmark(PrivateBus &bus, const Sandbox &box, double scale)
{
	BareHandler bare;
	bare.attribute = std::fopen(box.file("power_allowed").c_str(), "r+");
	if (!bare.attribute)
		fail("cannot open the allowed-power file for the bare handler");
	// The plugin's own subscription would handle every signal too; the link
	// stays up without it, and plugin_exit finds nothing to cancel.
	g_dbus_connection_signal_unsubscribe(bus.connection(), g_state.lldp.poe_stable_subscription);
	g_state.lldp.poe_stable_subscription = 0;
	CpuRound round;
	round.bare = &bare;
	const guint id = g_dbus_connection_signal_subscribe(
		bus.connection(), kBusName, kInterface, "PoeStable", kObjectPath, nullptr,
		G_DBUS_SIGNAL_FLAGS_NONE, CpuRound::on_signal, &round, nullptr);

	int plugin_rounds = 0;
	int bare_rounds = 0;
	Samples whole;  // the process's CPU for the round, every thread
	const auto one = [&](bool to_plugin, int *rounds, std::vector<double> *process) {
		// A changed value each time, above the request: the plugin
		// publishes it.
		const std::string step = "emit " + std::to_string(200 + (*rounds)++ % 2);
		round.to_plugin = to_plugin;
		const int before = round.handled;
		const double start = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
		bus.step(step);
		wait_until([&] { return round.handled > before; }, "PoeStable");
		process->push_back(cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - start);
		return round.handler_ns;
	};
	const int extra_before = g_extra_calls;
	const Samples samples = interleave(
		static_cast<int>(1000 * scale),
		[&] { return one(true, &plugin_rounds, &whole.plugin); },
		[&] { return one(false, &bare_rounds, &whole.baseline); });
	report_ratio("signal_cpu", samples, 1.10);
	std::printf("  signal_cpu with GDBus's share, the process's CPU for the round: plugin "
		    "median %s, bare median %s\n",
		    human_time(median(whole.plugin)).c_str(),
		    human_time(median(whole.baseline)).c_str());
	if (g_extra_calls - extra_before != plugin_rounds)
		fail("the plugin did not publish every allocation");

	g_dbus_connection_signal_unsubscribe(bus.connection(), id);
	std::fclose(bare.attribute);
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
		poe::budget::update_power_allowed(i % 2 ? 20.0 : 20.1);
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
	signal_cpu_benchmark(bus, box, scale);
	allocation_counts(box, bus.daemon_owner(), scale);
	if (g_state.history.negotiation_counter != 0)
		fail("an allocation was recorded as lost");
	reset_plugin(box.file("lldp-store"), box.file("poeclass"));
}

}  // namespace bench
