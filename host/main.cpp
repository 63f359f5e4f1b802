// poe-host: the reference host power-management daemon. It loads the power
// plugin, drives its lifecycle on GLib's default main context, reloads it on
// SIGHUP, and prints every budget and every change of the power state on
// standard output. Following the LLDP daemon is the plugin's own work.
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "budget_bound.h"
#include "install_paths.h"
#include "lldp_setting.h"
#include "log.h"
#include "metrics_file.h"
#include "plugin_loader.h"
#include "reload_gate.h"
#include "status_format.h"

namespace {

// Exit codes, also listed in --help.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the plugin could not be unloaded
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInit = 4;
constexpr int kExitBus = 5;  // the system bus was lost, or is not there for the plugin's link

constexpr char kIdentity[] = "poe-host";

struct Options {
	char *plugin = nullptr;
	char *config = nullptr;
	char *user = nullptr;
	char *metrics_file = nullptr;
	gboolean foreground = FALSE;
	gboolean json = FALSE;

	Options() = default;
	Options(const Options &) = delete;
	Options &operator=(const Options &) = delete;
	~Options()
	{
		g_free(plugin);
		g_free(config);
		g_free(user);
		g_free(metrics_file);
	}
};

// What the callbacks need; they take no user data.
struct HostState {
	const Options *options = nullptr;
	host::LoadedPlugin *plugin = nullptr;
	const host::PluginApi *api = nullptr;
	bool json = false;
	bool logs_to_stderr = false;
	bool have_extra_power = false;
	double extra_power = 0.0;
	GMainLoop *loop = nullptr;
	int code = kExitOk;
	bool output_lost = false;

	// This load of the plugin: plugin_init called, plugin_exit due.
	bool in_load = false;
	host::ReloadGate reloads;
	guint reload_source = 0;  // the one queued reload

	// The system bus, watched for its loss from the first load whose
	// plugin links to the LLDP daemon on.
	GDBusConnection *bus = nullptr;
	gulong closed_handler = 0;
};
HostState g_host;  // holds strings: not constant-initialised
host::MetricsFile g_metrics;

// Events are for whoever reads them; the host's work does not depend on
// them. Once standard output fails (a closed pipe gives EPIPE, SIGPIPE being
// ignored), the host says so once and prints no more.
void print_event(const std::string &text)
{
	if (g_host.output_lost)
		return;
	if (std::fputs(text.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF ||
	    std::fflush(stdout) != 0) {
		const int error = errno;
		g_host.output_lost = true;
		host::log_msg(LOG_WARNING, "cannot write to standard output (%s); no more events",
			      std::strerror(error));
	}
}

// Errors go to the system log and, unless the log is already copied there,
// to standard error, so that a failed start is seen where it was made.
__attribute__((format(printf, 1, 2))) void report_error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	g_autofree char *text = g_strdup_vprintf(format, args);
	va_end(args);
	host::log_msg(LOG_ERR, "%s", text);
	if (!g_host.logs_to_stderr)
		std::fprintf(stderr, "%s: %s\n", kIdentity, text);
}

host::StatusSnapshot read_status(const host::PluginApi &api)
{
	host::StatusSnapshot s;
	s.current_class = api.get_current_poe_class();
	s.hw_class = api.get_hw_poe_class();
	s.lldp_class = api.get_sw_poe_class();
	s.requested_power = api.get_requested_power();
	s.received_power = api.get_received_power();
	s.power_status = api.get_power_status();
	const char *shortfall = api.get_power_status_string();
	s.shortfall = shortfall ? shortfall : "";
	if (g_host.have_extra_power)
		s.extra_power = g_host.extra_power;
	s.negotiation_counter = api.get_negotiation_counter();
	return s;
}

void print_status(const char *event)
{
	const host::StatusSnapshot s = read_status(*g_host.api);
	g_metrics.write(s);  // before the event: whoever reads it finds the file current
	print_event(g_host.json ? host::status_json(event, s) : host::status_line(event, s));
}

std::string default_user()
{
	const passwd *pw = getpwuid(geteuid());
	return pw ? pw->pw_name : "";
}

struct Defaults {
	std::string plugin;
	std::string config;
};

// Installed, the defaults follow the prefix the host runs under, which
// cmake --install --prefix may have changed after the build; anywhere else
// (a build tree) they are the configured ones.
Defaults default_paths()
{
	const host::InstallDirs dirs = {POE_HOST_SBINDIR, POE_HOST_LIBDIR, POE_HOST_SYSCONFDIR};
	g_autofree char *program = g_file_read_link("/proc/self/exe", nullptr);
	g_autofree char *program_dir = program ? g_path_get_dirname(program) : nullptr;
	const std::string prefix = program_dir ? host::install_prefix(program_dir, dirs) : "";
	if (prefix.empty())
		return {POE_HOST_DEFAULT_PLUGIN, POE_HOST_DEFAULT_CONFIG};
	return {host::full_dir(prefix, dirs.libdir, false) + "/" POE_HOST_PLUGIN_FILE,
		host::full_dir(prefix, dirs.sysconfdir, true) + "/poe-power/poe.conf"};
}

bool parse_options(int *argc, char ***argv, Options *options)
{
	const Defaults defaults = default_paths();
	const std::string plugin_help = "The plugin library (default: " + defaults.plugin + ")";
	const std::string config_help = "The plugin's key file (default: " + defaults.config + ")";
	const GOptionEntry entries[] = {
		{"plugin", 'p', 0, G_OPTION_ARG_FILENAME, &options->plugin, plugin_help.c_str(),
		 "PATH"},
		{"config", 'c', 0, G_OPTION_ARG_FILENAME, &options->config, config_help.c_str(),
		 "PATH"},
		{"user", 'u', 0, G_OPTION_ARG_STRING, &options->user,
		 "Owner of the negotiation history (default: the user running the host)", "NAME"},
		{"foreground", 'f', 0, G_OPTION_ARG_NONE, &options->foreground,
		 "Also copy the host's and the plugin's log messages to standard error", nullptr},
		{"json", 'j', 0, G_OPTION_ARG_NONE, &options->json,
		 "Print one JSON object per event instead of a line of text", nullptr},
		{"metrics-file", 'm', 0, G_OPTION_ARG_FILENAME, &options->metrics_file,
		 "Keep Prometheus metrics in this file for node_exporter's textfile collector"
		 " (default: none)", "PATH"},
		{},
	};
	g_autoptr(GOptionContext) context =
		g_option_context_new("- reference host for the PoE power plugin");
	g_option_context_add_main_entries(context, entries, nullptr);
	g_option_context_set_description(
		context,
		"Prints a \"budget\" event for every extra power the plugin hands over and a\n"
		"status event (\"start\", then \"change\") with the plugin's answers to its\n"
		"queries, and \"link\" when it calls plugin_init_dbus; the plugin follows\n"
		"the LLDP daemon itself. SIGHUP reloads the plugin, which reads its\n"
		"configuration again (\"reload cause=SIGHUP\", then \"idle\" once no other\n"
		"reload is queued). Ends on SIGINT or SIGTERM.\n\n"
		"Exit status: 0 after SIGINT or SIGTERM, 2 bad arguments, 3 plugin cannot\n"
		"be loaded or lacks an export, 4 plugin_init failed, 5 the system bus was\n"
		"lost or cannot be reached, 1 unloading failed.\n");
	g_autoptr(GError) error = nullptr;
	if (!g_option_context_parse(context, argc, argv, &error)) {
		std::fprintf(stderr, "%s: %s\n", kIdentity, error->message);
		return false;
	}
	if (*argc > 1) {
		std::fprintf(stderr, "%s: unexpected argument: %s\n", kIdentity, (*argv)[1]);
		return false;
	}
	if (!options->plugin)
		options->plugin = g_strdup(defaults.plugin.c_str());
	if (!options->config)
		options->config = g_strdup(defaults.config.c_str());
	if (!options->user)
		options->user = g_strdup(default_user().c_str());
	if (!*options->user) {
		std::fprintf(stderr, "%s: cannot tell the user running the host; give --user\n",
			     kIdentity);
		return false;
	}
	for (const auto &[name, value] : {std::pair{"--plugin", options->plugin},
					  std::pair{"--config", options->config},
					  std::pair{"--user", options->user}}) {
		if (!*value) {
			std::fprintf(stderr, "%s: %s must not be empty\n", kIdentity, name);
			return false;
		}
	}
	return true;
}

bool start_load();
void end_load();
bool gate(host::GateEvent event);

void stop(int code)
{
	if (g_host.code == kExitOk)
		g_host.code = code;
	g_main_loop_quit(g_host.loop);
}

}  // namespace

extern "C" {

// An LLDP allocation goes no further than the allowed-power attribute
// would take it; the budget applied before it stays.
static int host_set_extra_power(double watts) noexcept
{
	const int lldp_class = g_host.api->get_sw_poe_class();
	const double received = g_host.api->get_received_power();
	if (!host::budget_applies(lldp_class, received)) {
		host::log_msg(LOG_WARNING,
			      "refused extra power %.1f W: the LLDP allocation %.1f W is outside"
			      " 0 to %.1f W",
			      watts, received, host::kLargestAllocation);
		return 0;
	}
	g_host.have_extra_power = true;
	g_host.extra_power = watts;
	host::log_msg(LOG_INFO, "extra power %.1f W", watts);
	g_metrics.write(read_status(*g_host.api));
	print_event(g_host.json ? host::budget_json(watts) : host::budget_line(watts));
	return 1;
}

static void host_power_changed(void) noexcept
{
	print_status("change");
}

static gboolean on_quit_signal(gpointer data) noexcept
{
	host::log_msg(LOG_INFO, "stopping on %s", static_cast<const char *>(data));
	g_main_loop_quit(g_host.loop);
	return G_SOURCE_CONTINUE;
}

// Outside any call into the plugin: plugin_exit must not run from one of
// its own callbacks.
static gboolean on_reload(gpointer) noexcept
{
	g_host.reload_source = 0;
	print_event(g_host.json ? host::reload_json("SIGHUP") : host::reload_line("SIGHUP"));
	end_load();
	if (g_host.code != kExitOk || !start_load()) {
		stop(kExitFailure);
		return G_SOURCE_REMOVE;
	}
	// Said only when nothing asked for another reload meanwhile: whoever
	// waits for the host to settle waits for this.
	if (!g_host.reload_source)
		print_event(g_host.json ? host::idle_json() : host::idle_line());
	return G_SOURCE_REMOVE;
}

static gboolean on_hangup(gpointer) noexcept
{
	(void)gate(host::GateEvent::Hangup);
	return G_SOURCE_CONTINUE;
}

static void on_bus_closed(GDBusConnection *, gboolean, GError *error, gpointer) noexcept
{
	report_error("lost the system bus%s%s", error ? ": " : "", error ? error->message : "");
	stop(kExitBus);
}

}  // extern "C"

namespace {

// The process's shared system bus connection, the one the plugin's proxy
// uses too. GLib would end the process with SIGTERM when it closes, which
// is a clean stop; a lost bus is a failure, reported as such.
bool connect_bus()
{
	if (g_host.bus)
		return true;
	g_autoptr(GError) error = nullptr;
	g_host.bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
	if (!g_host.bus) {
		report_error("cannot reach the system bus: %s", error->message);
		return false;
	}
	g_dbus_connection_set_exit_on_close(g_host.bus, FALSE);
	g_host.closed_handler =
		g_signal_connect(g_host.bus, "closed", G_CALLBACK(on_bus_closed), nullptr);
	if (g_dbus_connection_is_closed(g_host.bus)) {
		report_error("lost the system bus");
		return false;
	}
	return true;
}

void link_plugin()
{
	g_host.api->plugin_init_dbus();
	print_event(g_host.json ? host::link_json() : host::link_line());
}

// From the main loop, never inside a call into the plugin; one at a time,
// as the gate keeps it.
// True when it queued a reload.
bool gate(host::GateEvent event)
{
	if (!host::reload_due(g_host.reloads, event))
		return false;
	host::log_msg(LOG_INFO, "reloading the plugin on SIGHUP");
	if (!g_host.reload_source)
		g_host.reload_source = g_idle_add(on_reload, nullptr);
	return true;
}

// Loads the plugin and initialises it; false with g_host.code set when
// either fails (plugin_exit is then still due).
bool start_load()
{
	const Options &options = *g_host.options;
	std::string message;
	switch (g_host.plugin->load(options.plugin, &message)) {
	case host::LoadError::None:
		break;
	case host::LoadError::CannotOpen:
		report_error("cannot load plugin %s: %s", options.plugin, message.c_str());
		g_host.code = kExitLoad;
		return false;
	case host::LoadError::MissingExports:
		report_error("plugin %s lacks exports: %s", options.plugin, message.c_str());
		g_host.code = kExitLoad;
		return false;
	}
	g_host.api = &g_host.plugin->api();
	g_host.in_load = true;
	g_host.have_extra_power = false;

	host::log_msg(LOG_INFO, "starting plugin %s with %s for user %s", options.plugin,
		      options.config, options.user);
	if (!g_host.api->plugin_init(options.user, options.config, host_set_extra_power,
				     host_power_changed)) {
		report_error("plugin_init failed with configuration %s%s", options.config,
			     options.foreground ? ""
						: " (the plugin logs why to the system log;"
						  " --foreground copies it here)");
		g_host.code = kExitInit;
		return false;
	}
	print_status("start");

	// Class 3 with LLDP on: the plugin's link lives on the system bus, whose
	// loss the host reports. Which class needs no link is the plugin's to
	// decide: plugin_init_dbus is called all the same.
	const bool links =
		g_host.api->get_hw_poe_class() == 3 && host::config_uses_lldp(options.config);
	if (links && !connect_bus()) {
		g_host.code = kExitBus;
		return false;
	}
	// A SIGHUP that came during the reload that made this load replaces it
	// before it links.
	if (!gate(host::GateEvent::LoadStarted))
		link_plugin();
	return true;
}

// plugin_exit, also after a failed plugin_init, then the library unloaded.
// plugin_exit may iterate the main context (waiting for the plugin's D-Bus
// completions), so the host's own sources may run inside it: the gate then
// keeps a reload they ask for until the next load.
void end_load()
{
	(void)gate(host::GateEvent::UnloadBegins);
	g_clear_handle_id(&g_host.reload_source, g_source_remove);
	if (g_host.in_load)
		g_host.api->plugin_exit();
	g_host.in_load = false;
	// Nothing queued may call into the library once it is gone.
	while (g_main_context_pending(nullptr))
		(void)g_main_context_iteration(nullptr, FALSE);
	g_host.api = nullptr;
	std::string message;
	if (!g_host.plugin->unload(&message)) {
		report_error("cannot unload plugin %s: %s", g_host.options->plugin, message.c_str());
		if (g_host.code == kExitOk)
			g_host.code = kExitFailure;
	}
}

}  // namespace

int main(int argc, char **argv)
{
	// A reader that goes away must not end the host; see print_event.
	std::signal(SIGPIPE, SIG_IGN);

	Options options;
	if (!parse_options(&argc, &argv, &options))
		return kExitUsage;

	g_host.options = &options;
	g_host.json = options.json;
	g_host.logs_to_stderr = options.foreground;
	g_metrics.set_path(options.metrics_file);
	openlog(kIdentity, LOG_PID | (options.foreground ? LOG_PERROR : 0), LOG_DAEMON);

	// Installed before plugin_init, so that a stop request during start-up
	// waits for the main loop and plugin_exit still runs.
	g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
	g_host.loop = loop;
	const guint term_id = g_unix_signal_add(SIGTERM, on_quit_signal,
						const_cast<char *>("SIGTERM"));
	const guint int_id = g_unix_signal_add(SIGINT, on_quit_signal, const_cast<char *>("SIGINT"));
	const guint hup_id = g_unix_signal_add(SIGHUP, on_hangup, nullptr);

	host::LoadedPlugin plugin;
	g_host.plugin = &plugin;
	// On this thread, with no other context pushed: the plugin's D-Bus
	// completions and its timer are dispatched by the loop below.
	if (start_load())
		g_main_loop_run(loop);
	end_load();

	(void)g_source_remove(term_id);
	(void)g_source_remove(int_id);
	(void)g_source_remove(hup_id);
	if (g_host.bus) {
		g_signal_handler_disconnect(g_host.bus, g_host.closed_handler);
		g_clear_object(&g_host.bus);
	}
	while (g_main_context_pending(nullptr))
		(void)g_main_context_iteration(nullptr, FALSE);
	g_host.plugin = nullptr;
	g_host.loop = nullptr;
	g_metrics.remove();
	host::log_msg(LOG_INFO, "stopped");
	closelog();
	return g_host.code;
}
