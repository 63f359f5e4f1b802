#include "bus_fixture.h"

#include <sys/wait.h>

#include <memory>

#include <gtest/gtest.h>

#include "test_support.h"

namespace test {
namespace {

// The bus of the process: started by the first test that needs it, stopped
// after the last test, once the system bus connection has been closed.
class PrivateBus : public ::testing::Environment {
public:
	const std::string &address()
	{
		if (daemon_.address.empty() && !failed_) {
			// A GLib warning or critical here, or in the simulator, is a
			// fault: it ends the process.
			fatal_glib_warnings();
			// Added to what the run asked for (gc-friendly under the leak
			// checks), which the simulator inherits too.
			const char *debug = g_getenv("G_DEBUG");
			g_autofree char *flags =
				debug && *debug ? g_strconcat(debug, ",fatal-warnings", nullptr)
						: g_strdup("fatal-warnings");
			g_setenv("G_DEBUG", flags, TRUE);
			dir_ = std::make_unique<TempDir>();
			daemon_ = start_daemon(POE_TEST_BUS_CONF, dir_->path().string());
			failed_ = daemon_.address.empty();
			if (!failed_)
				g_setenv("DBUS_SYSTEM_BUS_ADDRESS", daemon_.address.c_str(), TRUE);
		}
		return daemon_.address;
	}

	// The process's system bus connection, held until the end.
	GDBusConnection *connection()
	{
		if (address().empty())
			return nullptr;
		if (!connection_) {
			g_autoptr(GError) error = nullptr;
			connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
			if (!connection_)
				ADD_FAILURE() << "no system bus connection: " << error->message;
			else  // a bus that dies under a test fails it, not the process
				g_dbus_connection_set_exit_on_close(connection_, FALSE);
		}
		return connection_;
	}

	void TearDown() override
	{
		if (daemon_.address.empty())
			return;
		// Whoever opened the system bus connection: it must not see the
		// bus vanish.
		if (!connection_)
			connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
		close_then_stop(&connection_, daemon_);
		dir_.reset();
	}

private:
	GDBusConnection *connection_ = nullptr;
	std::unique_ptr<TempDir> dir_;
	Daemon daemon_;
	bool failed_ = false;
};

PrivateBus *const g_bus =
	static_cast<PrivateBus *>(::testing::AddGlobalTestEnvironment(new PrivateBus));

}  // namespace

const std::string &private_bus_address()
{
	return g_bus->address();
}

GDBusConnection *system_bus()
{
	return g_bus->connection();
}

Daemon start_daemon(const std::string &config, const std::string &socket_dir)
{
	std::string error;
	Daemon daemon = start_daemon(config, socket_dir, &error);
	if (daemon.address.empty())
		ADD_FAILURE() << error;
	return daemon;
}

SimRun run_simulator(const std::vector<std::string> &args)
{
	std::vector<std::string> words = target_command(POE_LLDP_SIM);
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv = argv_of(words);

	SimRun run;
	g_autofree char *out = nullptr;
	g_autofree char *err = nullptr;
	int wait_status = 0;
	g_autoptr(GError) error = nullptr;
	if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, end_with_parent, nullptr,
			  &out, &err, &wait_status, &error)) {
		ADD_FAILURE() << "cannot run the simulator: " << error->message;
		return run;
	}
	if (WIFEXITED(wait_status))
		run.status = WEXITSTATUS(wait_status);
	run.out = out ? out : "";
	run.err = err ? err : "";
	return run;
}

Simulator::~Simulator()
{
	stop();
}

bool Simulator::start(const std::vector<std::string> &args, GDBusConnection *connection,
		      const std::string &address)
{
	GDBusConnection *bus = connection ? connection : system_bus();
	if (!bus)
		return false;
	std::string error;
	if (!SimProcess::start(args, bus, address.empty() ? private_bus_address() : address,
			       &error)) {
		ADD_FAILURE() << error;
		return false;
	}
	return true;
}

void Simulator::stop()
{
	for (const std::string &problem : SimProcess::stop())
		ADD_FAILURE() << problem;
}

bool Simulator::run(const std::string &step)
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection(), unique_name().c_str(), kObjectPath, kSimControl, "Run",
		g_variant_new("(s)", step.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
		&error);
	if (!reply) {
		ADD_FAILURE() << "step \"" << step << "\": " << error->message;
		return false;
	}
	return true;
}

SimStats Simulator::stats()
{
	SimStats stats;
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection(), unique_name().c_str(), kObjectPath, kSimControl, "GetStats", nullptr,
		G_VARIANT_TYPE("(uiu)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
	if (!reply) {
		ADD_FAILURE() << "GetStats: " << error->message;
		return stats;
	}
	g_variant_get(reply, "(uiu)", &stats.set_calls, &stats.last_request, &stats.get_calls);
	return stats;
}

SignalProbe::SignalProbe(GDBusConnection *connection)
	: connection_(G_DBUS_CONNECTION(g_object_ref(connection)))
{
	id_ = g_dbus_connection_signal_subscribe(connection_, nullptr, kInterface, "PoeStable",
						 kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
						 on_signal, this, nullptr);
	// The match rule goes to the bus without a reply: a round trip behind it
	// makes sure it is in force before anyone else emits.
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
		"GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
	EXPECT_NE(reply, nullptr);
}

SignalProbe::~SignalProbe()
{
	g_dbus_connection_signal_unsubscribe(connection_, id_);
	drain_main_context();
	g_object_unref(connection_);
}

void SignalProbe::on_signal(GDBusConnection *, const char *, const char *, const char *,
			    const char *, GVariant *parameters, gpointer data)
{
	auto *self = static_cast<SignalProbe *>(data);
	++self->count_;
	g_autofree char *text = g_variant_print(parameters, TRUE);
	self->last_body_ = text;
}

bool SignalProbe::wait_for(int n, int timeout_ms)
{
	const bool arrived = wait_until([&] { return count_ >= n; }, timeout_ms);
	drain_main_context();
	return arrived;
}

}  // namespace test
