#include "bus.h"

#include <sys/prctl.h>

#include <csignal>

#include "harness.h"

namespace bench {
namespace {

void end_with_parent(gpointer)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
}

GSubprocess *spawn(const std::vector<std::string> &args, GSubprocessFlags flags)
{
	std::vector<const char *> argv;
	for (const std::string &arg : args)
		argv.push_back(arg.c_str());
	argv.push_back(nullptr);
	g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(flags);
	g_subprocess_launcher_set_child_setup(launcher, end_with_parent, nullptr, nullptr);
	g_autoptr(GError) error = nullptr;
	GSubprocess *process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
	if (!process)
		fail("cannot start " + args[0] + ": " + error->message);
	return process;
}

gboolean on_timeout(gpointer data)
{
	*static_cast<bool *>(data) = true;
	return G_SOURCE_REMOVE;
}

void stop(GSubprocess *&process)
{
	if (!process)
		return;
	g_subprocess_send_signal(process, SIGTERM);
	(void)g_subprocess_wait(process, nullptr, nullptr);
	g_clear_object(&process);
}

}  // namespace

void wait_until(const std::function<bool()> &done, const char *what, int timeout_ms)
{
	bool timed_out = false;
	const guint id = g_timeout_add(static_cast<guint>(timeout_ms), on_timeout, &timed_out);
	while (!done() && !timed_out)
		g_main_context_iteration(nullptr, TRUE);
	if (timed_out)
		fail(std::string("timed out waiting for ") + what);
	g_source_remove(id);
}

PrivateBus::PrivateBus(const std::string &dir, const std::vector<std::string> &steps)
{
	bus_ = spawn({"dbus-daemon", "--config-file=" POE_BENCH_BUS_CONF,
		      "--address=unix:path=" + dir + "/bus", "--nofork", "--nosyslog",
		      "--print-address=1"},
		     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
						   G_SUBPROCESS_FLAGS_STDERR_SILENCE));
	g_autoptr(GDataInputStream) out =
		g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus_));
	g_autofree char *address = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
	if (!address || !*address)
		fail("dbus-daemon printed no address");
	g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);

	g_autoptr(GError) error = nullptr;
	connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
	if (!connection_)
		fail(std::string("no connection to the private bus: ") + error->message);

	const guint watch = g_bus_watch_name_on_connection(
		connection_, POE_BENCH_BUS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
		[](GDBusConnection *, const char *, const char *owner, gpointer self) {
			static_cast<PrivateBus *>(self)->owner_ = owner;
		},
		nullptr, this, nullptr);
	std::vector<std::string> argv = {POE_LLDP_SIM, "--address", address};
	for (const std::string &step : steps)
		argv.insert(argv.end(), {"--step", step});
	sim_ = spawn(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
	wait_until([this] { return !owner_.empty(); }, "the simulator's name");
	g_bus_unwatch_name(watch);
}

PrivateBus::~PrivateBus()
{
	stop(sim_);
	// Closed first: a bus that vanishes under an open system bus
	// connection ends the process.
	if (connection_)
		(void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
	g_clear_object(&connection_);
	while (g_main_context_pending(nullptr))
		g_main_context_iteration(nullptr, FALSE);
	stop(bus_);
}

}  // namespace bench
