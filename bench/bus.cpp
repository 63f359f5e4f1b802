#include "bus.h"

#include <csignal>

#include "daemon_names.h"
#include "harness.h"
#include "test_support.h"

namespace bench {

void wait_until(const std::function<bool()> &done, const char *what, int timeout_ms)
{
	if (!test::wait_until(done, timeout_ms))
		fail(std::string("timed out waiting for ") + what);
}

PrivateBus::PrivateBus(const std::string &dir, const std::vector<std::string> &steps)
{
	std::string error;
	bus_ = test::start_daemon(POE_TEST_BUS_CONF, dir, &error, true);
	if (bus_.address.empty())
		fail(error);
	g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address.c_str(), TRUE);

	g_autoptr(GError) connect_error = nullptr;
	connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &connect_error);
	if (!connection_)
		fail(std::string("no connection to the private bus: ") + connect_error->message);

	const guint watch = g_bus_watch_name_on_connection(
		connection_, test::kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
		[](GDBusConnection *, const char *, const char *owner, gpointer self) {
			static_cast<PrivateBus *>(self)->owner_ = owner;
		},
		nullptr, this, nullptr);
	std::vector<std::string> words = test::target_command(POE_LLDP_SIM);
	words.insert(words.end(), {"--address", bus_.address});
	for (const std::string &step : steps)
		words.insert(words.end(), {"--step", step});
	const std::vector<char *> argv = test::argv_of(words);
	g_autoptr(GError) spawn_error = nullptr;
	sim_ = test::spawn_child(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &spawn_error);
	if (!sim_)
		fail(std::string("cannot start the simulator: ") + spawn_error->message);
	wait_until([this] { return !owner_.empty(); }, "the simulator's name");
	g_bus_unwatch_name(watch);
}

PrivateBus::~PrivateBus()
{
	if (sim_) {
		g_subprocess_send_signal(sim_, SIGTERM);
		(void)g_subprocess_wait(sim_, nullptr, nullptr);
		g_clear_object(&sim_);
	}
	// Closed first: a bus that vanishes under an open system bus
	// connection ends the process.
	if (connection_)
		(void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
	g_clear_object(&connection_);
	test::drain_main_context();
	test::stop_daemon(bus_);
}

}  // namespace bench
