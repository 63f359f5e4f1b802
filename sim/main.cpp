// poe-lldp-sim: a stand-in for the LLDP daemon, for tests and demonstrations.
#include <glib-unix.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "service.h"
#include "step.h"

namespace {

// Usage covers bad options and malformed steps; the other code covers a failed connection or a
// service that does not start.
constexpr int kExitUsage = 2;
constexpr int kExitBus = 1;

// GLib's option parser stores allocated strings here, and the destructor frees them on every
// return from main. Options that were not given stay null, which the free functions accept.
struct Options {
	char *address = nullptr;
	char *scenario = nullptr;
	char **steps = nullptr;
	char **at = nullptr;
	gboolean read_stdin = FALSE;

	~Options()
	{
		g_free(address);
		g_free(scenario);
		g_strfreev(steps);
		g_strfreev(at);
	}
};

struct StartStep {
	sim::Step step;
	std::string text;
};

// There are three outcomes: a parsed step is appended; no step and no error text means the line
// holds nothing to run and counts as success; an error text is printed with its origin and returns
// false.
bool add_line(std::vector<StartStep> &out, const std::string &line, const std::string &where)
{
	std::string error;
	const auto step = sim::parse_step(line, &error);
	if (!step) {
		if (error.empty())
			return true;
		std::fprintf(stderr, "poe-lldp-sim: %s: %s: %s\n", where.c_str(), error.c_str(),
			     line.c_str());
		return false;
	}
	out.push_back({*step, line});
	return true;
}

bool read_scenario(const char *path, std::vector<StartStep> &out)
{
	g_autofree char *content = nullptr;
	g_autoptr(GError) error = nullptr;
	if (!g_file_get_contents(path, &content, nullptr, &error)) {
		std::fprintf(stderr, "poe-lldp-sim: %s\n", error->message);
		return false;
	}
	g_auto(GStrv) lines = g_strsplit(content, "\n", -1);
	bool ok = true;
	// add_line stands left of the && so that it runs even after a failure: every bad line is
	// reported in one go, with line numbers counted from 1.
	for (int i = 0; lines[i]; ++i)
		ok = add_line(out, lines[i], std::string(path) + ":" + std::to_string(i + 1)) && ok;
	return ok;
}

// GLib runs this from the main loop, not inside the signal handler, so it may call ordinary code.
// The source must stay attached because main removes it by id at the end.
gboolean on_terminate(gpointer data) noexcept
{
	static_cast<sim::Service *>(data)->quit(0);
	return G_SOURCE_CONTINUE;
}

// The id is nonzero only while the watch is attached; on_stdin clears it when it removes itself,
// so main does not remove a source that is gone.
struct StdinReader {
	sim::Service *service;
	guint id = 0;
};

gboolean on_stdin(GIOChannel *channel, GIOCondition, gpointer data) noexcept
{
	auto *reader = static_cast<StdinReader *>(data);
	// Takes every complete line waiting, until the channel reports AGAIN. This depends on the
	// nonblocking flag set in main; without it the read would hold up the main loop and the bus
	// with it.
	for (;;) {
		g_autofree char *line = nullptr;
		gsize terminator = 0;
		g_autoptr(GError) error = nullptr;
		const GIOStatus status =
			g_io_channel_read_line(channel, &line, nullptr, &terminator, &error);
		if (status == G_IO_STATUS_AGAIN)
			return G_SOURCE_CONTINUE;
		// A read error ends the watch just as the end of input does.
		if (status != G_IO_STATUS_NORMAL) {
			reader->id = 0;
			return G_SOURCE_REMOVE;  // end of input: keep serving
		}
		// The terminator is the index where the line ending starts, so this cuts the newline off
		// before parsing.
		line[terminator] = '\0';
		std::string message;
		// Unlike a bad step given at startup, a bad line here is only reported, and reading goes
		// on with the next one.
		const auto step = sim::parse_step(line, &message);
		if (step)
			reader->service->run(*step, line);
		else if (!message.empty())
			std::fprintf(stderr, "poe-lldp-sim: stdin: %s: %s\n", message.c_str(), line);
	}
}

GDBusConnection *connect(const char *address, GError **error)
{
	if (!address)
		return g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
	// The message bus flag makes GDBus say Hello and get a unique name; without it the connection
	// would be treated as peer to peer, where no bus names can be owned.
	return g_dbus_connection_new_for_address_sync(
		address,
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
						  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, error);
}

}  // namespace

int main(int argc, char **argv)
{
	Options options;
	// Steps are taken as bytes, unconverted: parse_step judges their text
	// as it does a scenario's, and its refusal names the option.
	const GOptionEntry entries[] = {
		{"address", 'a', 0, G_OPTION_ARG_STRING, &options.address,
		 "D-Bus address of the bus to serve on (default: the system bus)", "ADDRESS"},
		{"scenario", 'f', 0, G_OPTION_ARG_FILENAME, &options.scenario,
		 "Run the steps of FILE, one per line", "FILE"},
		{"step", 's', 0, G_OPTION_ARG_FILENAME_ARRAY, &options.steps,
		 "Run one step, e.g. \"stable on\" or \"at 3s allocate 25.5\" (repeatable)",
		 "STEP"},
		{"at", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &options.at,
		 "Short for --step \"at TIME COMMAND\", e.g. --at \"3s allocate 25.5\"",
		 "\"TIME COMMAND\""},
		{"stdin", 0, 0, G_OPTION_ARG_NONE, &options.read_stdin,
		 "Also read steps from standard input, one per line", nullptr},
		{},
	};
	g_autoptr(GOptionContext) context = g_option_context_new("- simulated LLDP daemon");
	g_option_context_add_main_entries(context, entries, nullptr);
	g_option_context_set_description(
		context,
		"Steps: [at <N>s|<N>ms] version <N> | allocate <W> | allocation <W> |\n"
		"  allocate-after-get <W> | requested <W> | stable on|off | emit <dW> |\n"
		"  emit-raw <gvariant> | reply-raw <gvariant>|off | fail get|set [MESSAGE] |\n"
		"  fail-once get|set [MESSAGE] | ok get|set | delay get|set <ms> | quit\n"
		"See docs/lldp-simulator.md for the control interface com.vexo.linkneg.Sim.\n");
	g_autoptr(GError) error = nullptr;
	if (!g_option_context_parse(context, &argc, &argv, &error)) {
		std::fprintf(stderr, "poe-lldp-sim: %s\n", error->message);
		return kExitUsage;
	}
	// The parser has removed the options it knows, so whatever remains after the program name is a
	// stray argument.
	if (argc > 1) {
		std::fprintf(stderr, "poe-lldp-sim: unexpected argument: %s\n", argv[1]);
		return kExitUsage;
	}

	std::vector<StartStep> start_steps;
	// Steps are collected in a fixed order, whatever their order on the command line: the scenario
	// file, then each --step, then each --at. A failure does not stop the later sources from being
	// checked.
	bool ok = !options.scenario || read_scenario(options.scenario, start_steps);
	for (char **step = options.steps; step && *step; ++step)
		ok = add_line(start_steps, *step, "--step") && ok;
	// The prefix turns "3s allocate 25.5" into "at 3s allocate 25.5", so both options share one
	// parser.
	for (char **at = options.at; at && *at; ++at)
		ok = add_line(start_steps, std::string("at ") + *at, "--at") && ok;
	// Checked before connecting, so a malformed step ends the program before it touches the bus.
	if (!ok)
		return kExitUsage;

	g_autoptr(GDBusConnection) connection = connect(options.address, &error);
	if (!connection) {
		std::fprintf(stderr, "poe-lldp-sim: cannot connect to the bus: %s\n",
			     error->message);
		return kExitBus;
	}
	// The process's own end is the quit step or a signal, not the bus.
	g_dbus_connection_set_exit_on_close(connection, FALSE);

	g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
	auto service = std::make_unique<sim::Service>(connection, loop);
	const guint term_id = g_unix_signal_add(SIGTERM, on_terminate, service.get());
	const guint int_id = g_unix_signal_add(SIGINT, on_terminate, service.get());

	// The steps are handed over before start, in the order collected above.
	for (const StartStep &start : start_steps)
		service->add_start_step(start.step, start.text);
	std::string start_error;
	if (!service->start(&start_error)) {
		std::fprintf(stderr, "poe-lldp-sim: %s\n", start_error.c_str());
		return kExitBus;
	}

	// The watch keeps a pointer to this local, so it must be removed before main returns.
	StdinReader reader{service.get()};
	g_autoptr(GIOChannel) channel = nullptr;
	if (options.read_stdin) {
		channel = g_io_channel_unix_new(0);
		// Lines are read until none is complete, then the loop goes on.
		(void)g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
		reader.id = g_io_add_watch(channel,
					   static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
					   on_stdin, &reader);
	}

	// g_main_loop_run forgets a quit that came before it, so with the connection already closed
	// the loop is skipped instead of waiting for a quit that may have passed.
	if (!g_dbus_connection_is_closed(connection))
		g_main_loop_run(loop);

	// Read now because the service is destroyed below. The sources go first, since their callbacks
	// hold pointers to it.
	const int code = service->exit_code();
	if (reader.id)
		(void)g_source_remove(reader.id);
	(void)g_source_remove(term_id);
	(void)g_source_remove(int_id);
	// Destroyed before the flush, so that messages it may queue while going away are still written
	// out.
	service.reset();
	(void)g_dbus_connection_flush_sync(connection, nullptr, nullptr);
	return code;
}
