#include "bus_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include "test_support.h"

namespace test {
namespace {

// The bus of the process: started by the first test that needs it, stopped
// after the last test, when the system bus connection has been closed.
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
		// Closed by us first, and without the system bus connection's
		// exit-on-close: even a closing connection can see the bus vanish
		// and would then end the process with SIGTERM.
		if (!connection_)
			connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
		if (connection_) {
			g_dbus_connection_set_exit_on_close(connection_, FALSE);
			(void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
		}
		g_clear_object(&connection_);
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
	connection_ = connection ? connection : system_bus();
	if (!connection_)
		return false;
	g_object_ref(connection_);
	const std::string bus = address.empty() ? private_bus_address() : address;

	std::vector<std::string> words = target_command(POE_LLDP_SIM);
	words.insert(words.end(), {"--address", bus});
	words.insert(words.end(), args.begin(), args.end());
	const std::vector<char *> argv = argv_of(words);

	watch_ = g_bus_watch_name_on_connection(
		connection_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
		[](GDBusConnection *, const char *, const char *owner, gpointer self) {
			static_cast<Simulator *>(self)->owner_ = owner;
		},
		[](GDBusConnection *, const char *, gpointer self) {
			static_cast<Simulator *>(self)->owner_.clear();
		},
		this, nullptr);

	int flags = G_SUBPROCESS_FLAGS_NONE;
	if (pipe_stdin_)
		flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
	if (capture_stdout_)
		flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
	g_autoptr(GError) error = nullptr;
	process_ = spawn_child(argv.data(), static_cast<GSubprocessFlags>(flags), &error);
	if (!process_) {
		ADD_FAILURE() << "cannot start the simulator: " << error->message;
		return false;
	}
	exited_ = false;
	g_subprocess_wait_async(process_, nullptr, on_exit, this);
	if (capture_stdout_)
		stdout_.start(g_subprocess_get_stdout_pipe(process_));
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
	GSubprocess *process = G_SUBPROCESS(source);
	self->status_ = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process)
							    : 128 + g_subprocess_get_term_sig(process);
	self->exited_ = true;
}

bool Simulator::wait_for_output(const std::string &line, int timeout_ms)
{
	return wait_until(
		[&] {
			const std::vector<std::string> &out = stdout_.lines();
			return std::find(out.begin(), out.end(), line) != out.end();
		},
		timeout_ms);
}

bool Simulator::write_stdin(const std::string &text)
{
	GOutputStream *in = g_subprocess_get_stdin_pipe(process_);
	return in && g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr,
					       nullptr) &&
	       g_output_stream_flush(in, nullptr, nullptr);
}

bool Simulator::wait_exit(int *status, int timeout_ms)
{
	if (!process_ || !wait_until([this] { return exited_; }, timeout_ms))
		return false;
	*status = status_;
	return true;
}

void Simulator::stop()
{
	if (process_) {
		const bool ended_here = !exited_;
		if (ended_here)
			g_subprocess_send_signal(process_, SIGTERM);
		if (!wait_until([this] { return exited_; }, 10000)) {
			ADD_FAILURE() << "the simulator did not end; killed";
			g_subprocess_force_exit(process_);
			(void)wait_until([this] { return exited_; });
		} else if (ended_here) {
			// A clean end, also for the sanitizers' leak check.
			EXPECT_EQ(status_, 0) << "the simulator's exit status after SIGTERM";
		}
		EXPECT_TRUE(wait_until([this] { return owner_.empty(); }))
			<< "the name outlived the simulator";
		if (stdout_.started() && !stdout_.stop())
			ADD_FAILURE() << "the output reader did not end";
		g_clear_object(&process_);
	}
	if (watch_)
		g_bus_unwatch_name(watch_);
	watch_ = 0;
	drain_main_context();
	g_clear_object(&connection_);
}

bool Simulator::run(const std::string &step)
{
	g_autoptr(GError) error = nullptr;
	g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
		connection_, owner_.c_str(), kObjectPath, kSimControl, "Run",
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
		connection_, owner_.c_str(), kObjectPath, kSimControl, "GetStats", nullptr,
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
