/*
 * Runs a dbus-daemon for the tests and a simulator process on it, and turns asynchronous GLib
 * events into waits with a deadline. Name changes, process exits and signals arrive as callbacks
 * that set plain members, and they run only while wait_until or drain_main_context iterates the
 * default main context. The first request for the bus address starts the daemon and exports
 * DBUS_SYSTEM_BUS_ADDRESS, which has to happen before the process opens its system bus connection.
 * Simulator and SignalProbe hold their own reference to the connection they use and pass
 * themselves to callbacks, so both unhook those before they go.
 */
#include "bus_fixture.h"

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include "test_support.h"

namespace test {
namespace {

constexpr char kBusName[] = "com.vexo.linkneg";
constexpr char kObjectPath[] = "/com/vexo/linknegd";
constexpr char kControl[] = "com.vexo.linkneg.Sim";

gboolean on_wait_timeout(gpointer data)
{
	*static_cast<bool *>(data) = true;
	return G_SOURCE_REMOVE;
}

// The bus of the process: started by the first test that needs it, stopped
// after the last test, when the system bus connection has been closed.
class PrivateBus : public ::testing::Environment {
public:
	const std::string &address()
	{
		// A failed start is remembered, so later callers get an empty address at once instead of
		// another attempt and another reported failure.
		if (daemon_.address.empty() && !failed_) {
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
		// Calling address() first is also what sets the environment variable; g_bus_get_sync reads
		// it when it creates the process-wide connection.
		if (address().empty())
			return nullptr;
		if (!connection_) {
			g_autoptr(GError) error = nullptr;
			connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
			if (!connection_)
				ADD_FAILURE() << "no system bus connection: " << error->message;
		}
		return connection_;
	}

	// The process-wide connection may have been opened by code that never called connection().
	// Fetching it here yields that same shared object, so it too is closed before the daemon
	// stops.
	void TearDown() override
	{
		if (daemon_.address.empty())
			return;
		// Closed by us first: a bus that vanished under an open system
		// bus connection would end the process.
		if (!connection_)
			connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
		if (connection_)
			(void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
		g_clear_object(&connection_);
		// Callbacks queued by the close run now, while the daemon still exists; the directory goes
		// last because it holds the daemon's socket.
		drain_main_context();
		stop_daemon(daemon_);
		dir_.reset();
	}

private:
	GDBusConnection *connection_ = nullptr;
	std::unique_ptr<TempDir> dir_;
	Daemon daemon_;
	bool failed_ = false;
};

// GoogleTest owns and deletes the environment; this pointer only gives access to it. Registration
// during static initialisation comes before the tests run, as it must.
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

// The condition is tested before each blocking iteration, so one that already holds returns
// without waiting. The timeout source guarantees a wake-up even when nothing else happens. The
// final done() decides the result, so a condition met in the same dispatch as the timeout still
// counts as success.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
	bool timed_out = false;
	const guint id = g_timeout_add(static_cast<guint>(timeout_ms), on_wait_timeout, &timed_out);
	while (!done() && !timed_out)
		g_main_context_iteration(nullptr, TRUE);
	// A timeout that fired has removed itself, and removing it twice is a GLib error. One that has
	// not fired must go, since it points at a local variable.
	if (!timed_out)
		g_source_remove(id);
	return done();
}

void drain_main_context()
{
	while (g_main_context_pending(nullptr))
		g_main_context_iteration(nullptr, FALSE);
}

// On failure the returned address is empty and the process is null; callers test the address.
Daemon start_daemon(const std::string &config, const std::string &socket_dir)
{
	Daemon daemon;
	const std::string config_arg = "--config-file=" + config;
	const std::string address_arg = "--address=unix:path=" + socket_dir + "/bus";
	const char *argv[] = {"dbus-daemon", config_arg.c_str(), address_arg.c_str(),
			      "--nofork", "--nosyslog", "--print-address=1", nullptr};
	g_autoptr(GError) error = nullptr;
	daemon.process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
	if (!daemon.process) {
		ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
		return daemon;
	}
	// The daemon prints its address once it listens; it closes the pipe
	// when it fails, so this read cannot hang.
	g_autoptr(GDataInputStream) out =
		g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon.process));
	g_autofree char *line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
	if (!line || !*line) {
		ADD_FAILURE() << "dbus-daemon printed no address";
		stop_daemon(daemon);
		return daemon;
	}
	daemon.address = line;
	return daemon;
}

// Does nothing for a daemon that never started or was already stopped. Waiting after SIGTERM reaps
// the child before the caller removes its directory.
void stop_daemon(Daemon &daemon)
{
	if (!daemon.process)
		return;
	g_subprocess_send_signal(daemon.process, SIGTERM);
	(void)g_subprocess_wait(daemon.process, nullptr, nullptr);
	g_clear_object(&daemon.process);
	daemon.address.clear();
}

Simulator::~Simulator()
{
	stop();
}

// Expects a stopped simulator, since the members are overwritten without being released. A given
// address must name the bus that the connection is on, or the name never appears and the wait runs
// out. After a failure, stop() or the destructor releases what was set up.
bool Simulator::start(const std::vector<std::string> &args, GDBusConnection *connection,
		      const std::string &address)
{
	connection_ = connection ? connection : system_bus();
	if (!connection_)
		return false;
	g_object_ref(connection_);
	const std::string bus = address.empty() ? private_bus_address() : address;

	std::vector<const char *> argv = {POE_LLDP_SIM, "--address", bus.c_str()};
	for (const std::string &arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);

	// owner_ holds the unique name of whoever owns kBusName and is empty while nobody does; start,
	// run and stop all rely on that.
	watch_ = g_bus_watch_name_on_connection(
		connection_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
		[](GDBusConnection *, const char *, const char *owner, gpointer self) {
			static_cast<Simulator *>(self)->owner_ = owner;
		},
		[](GDBusConnection *, const char *, gpointer self) {
			static_cast<Simulator *>(self)->owner_.clear();
		},
		this, nullptr);

	g_autoptr(GError) error = nullptr;
	process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
	if (!process_) {
		ADD_FAILURE() << "cannot start the simulator: " << error->message;
		return false;
	}
	exited_ = false;
	g_subprocess_wait_async(process_, nullptr, on_exit, this);
	// An early exit ends the wait too, so a simulator that rejects its arguments fails at once and
	// not after 10 seconds. The second test of exited_ catches one that took the name and then
	// ended.
	if (!wait_until([this] { return !owner_.empty() || exited_; }, 10000) || exited_) {
		ADD_FAILURE() << "the simulator did not take " << kBusName;
		return false;
	}
	return true;
}

void Simulator::on_exit(GObject *source, GAsyncResult *result, gpointer data)
{
	(void)g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
	auto *self = static_cast<Simulator *>(data);
	self->status_ = g_subprocess_get_exit_status(G_SUBPROCESS(source));
	self->exited_ = true;
}

// Leaves *status untouched when it returns false.
bool Simulator::wait_exit(int *status, int timeout_ms)
{
	if (!process_ || !wait_until([this] { return exited_; }, timeout_ms))
		return false;
	*status = status_;
	return true;
}

// The exit callback and the name watch both carry this object, so both events are awaited before
// anything is released. Waiting for the name to vanish also leaves owner_ empty for the next
// start. With nothing running it only drains the context.
void Simulator::stop()
{
	if (process_) {
		if (!exited_)
			g_subprocess_send_signal(process_, SIGTERM);
		if (!wait_until([this] { return exited_; }, 10000))
			ADD_FAILURE() << "the simulator did not end";
		EXPECT_TRUE(wait_until([this] { return owner_.empty(); }))
			<< "the name outlived the simulator";
		g_clear_object(&process_);
	}
	if (watch_)
		g_bus_unwatch_name(watch_);
	watch_ = 0;
	drain_main_context();
	g_clear_object(&connection_);
}

// Needs a successful start. The call blocks without dispatching the default context, so signals
// the step causes stay queued until someone iterates it.
bool Simulator::run(const std::string &step)
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection_, owner_.c_str(), kObjectPath, kControl, "Run",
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
	// Naming the reply type turns a reply of another shape into an error, so the unpacking below
	// can rely on "(uiu)".
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection_, owner_.c_str(), kObjectPath, kControl, "GetStats", nullptr,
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
	id_ = g_dbus_connection_signal_subscribe(connection_, nullptr, kBusName, "PoeStable",
						 kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
						 on_signal, this, nullptr);
	// The match rule goes to the bus without a reply: a round trip behind it
	// makes sure it is in force before anyone else emits.
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
		"org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
		nullptr, nullptr);
	EXPECT_NE(reply, nullptr);
}

// Unsubscribing comes first: on_signal writes through this object, which is about to go.
SignalProbe::~SignalProbe()
{
	g_dbus_connection_signal_unsubscribe(connection_, id_);
	drain_main_context();
	g_object_unref(connection_);
}

void SignalProbe::on_signal(GDBusConnection *, const char *, const char *, const char *,
			    const char *, GVariant *, gpointer data)
{
	++static_cast<SignalProbe *>(data)->count_;
}

// n counts from the probe's construction, not from the previous call. Draining afterwards lets
// other subscribers to the same signal finish handling it.
bool SignalProbe::wait_for(int n, int timeout_ms)
{
	const bool arrived = wait_until([&] { return count_ >= n; }, timeout_ms);
	drain_main_context();
	return arrived;
}

}  // namespace test
