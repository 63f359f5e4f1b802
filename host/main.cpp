// poe-host: the reference host power-management daemon. It loads the power
// plugin, drives its lifecycle on GLib's default main context, and prints
// every budget and every change of the power state on standard output.
#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "frame/log.h"
#include "plugin_loader.h"
#include "status_format.h"

namespace {

// Exit codes, also listed in --help.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the plugin could not be unloaded
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInit = 4;

constexpr char kIdentity[] = "poe-host";

struct Options {
	char *plugin = nullptr;
	char *config = nullptr;
	char *user = nullptr;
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
	}
};

// What the callbacks need; they take no user data.
struct HostState {
	const host::PluginApi *api = nullptr;
	bool json = false;
	bool logs_to_stderr = false;
	bool have_extra_power = false;
	double extra_power = 0.0;
	GMainLoop *loop = nullptr;
};
constinit HostState g_host;

void print_event(const std::string &text)
{
	std::fputs(text.c_str(), stdout);
	std::fputc('\n', stdout);
	std::fflush(stdout);
}

// Errors go to the system log and, unless the log is already copied there,
// to standard error, so that a failed start is seen where it was made.
__attribute__((format(printf, 1, 2))) void report_error(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	g_autofree char *text = g_strdup_vprintf(format, args);
	va_end(args);
	poe::log_msg(LOG_ERR, "%s", text);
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
	print_event(g_host.json ? host::status_json(event, s) : host::status_line(event, s));
}

std::string default_user()
{
	const passwd *pw = getpwuid(geteuid());
	return pw ? pw->pw_name : "";
}

bool parse_options(int *argc, char ***argv, Options *options)
{
	const GOptionEntry entries[] = {
		{"plugin", 'p', 0, G_OPTION_ARG_FILENAME, &options->plugin,
		 "The plugin library (default: " POE_HOST_DEFAULT_PLUGIN ")", "PATH"},
		{"config", 'c', 0, G_OPTION_ARG_FILENAME, &options->config,
		 "The plugin's key file (default: " POE_HOST_DEFAULT_CONFIG ")", "PATH"},
		{"user", 'u', 0, G_OPTION_ARG_STRING, &options->user,
		 "Owner of the negotiation history (default: the user running the host)", "NAME"},
		{"foreground", 'f', 0, G_OPTION_ARG_NONE, &options->foreground,
		 "Also copy the host's and the plugin's log messages to standard error", nullptr},
		{"json", 'j', 0, G_OPTION_ARG_NONE, &options->json,
		 "Print one JSON object per event instead of a line of text", nullptr},
		{},
	};
	g_autoptr(GOptionContext) context =
		g_option_context_new("- reference host for the PoE power plugin");
	g_option_context_add_main_entries(context, entries, nullptr);
	g_option_context_set_description(
		context,
		"Prints a \"budget\" event for every extra power the plugin hands over and a\n"
		"status event (\"start\", then \"change\") with the plugin's answers to its\n"
		"queries. Ends on SIGINT or SIGTERM.\n\n"
		"Exit status: 0 after SIGINT or SIGTERM, 2 bad arguments, 3 plugin cannot\n"
		"be loaded or lacks an export, 4 plugin_init failed, 1 unloading failed.\n");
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
		options->plugin = g_strdup(POE_HOST_DEFAULT_PLUGIN);
	if (!options->config)
		options->config = g_strdup(POE_HOST_DEFAULT_CONFIG);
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

}  // namespace

extern "C" {

static int host_set_extra_power(double watts) noexcept
{
	g_host.have_extra_power = true;
	g_host.extra_power = watts;
	poe::log_msg(LOG_INFO, "extra power %.1f W", watts);
	print_event(g_host.json ? host::budget_json(watts) : host::budget_line(watts));
	return 1;
}

static void host_power_changed(void) noexcept
{
	print_status("change");
}

static gboolean on_quit_signal(gpointer data) noexcept
{
	poe::log_msg(LOG_INFO, "stopping on %s", static_cast<const char *>(data));
	g_main_loop_quit(g_host.loop);
	return G_SOURCE_CONTINUE;
}

}  // extern "C"

int main(int argc, char **argv)
{
	Options options;
	if (!parse_options(&argc, &argv, &options))
		return kExitUsage;

	g_host.json = options.json;
	g_host.logs_to_stderr = options.foreground;
	openlog(kIdentity, LOG_PID | (options.foreground ? LOG_PERROR : 0), LOG_DAEMON);

	host::LoadedPlugin plugin;
	std::string message;
	switch (plugin.load(options.plugin, &message)) {
	case host::LoadError::None:
		break;
	case host::LoadError::CannotOpen:
		report_error("cannot load plugin %s: %s", options.plugin, message.c_str());
		return kExitLoad;
	case host::LoadError::MissingExports:
		report_error("plugin %s lacks exports: %s", options.plugin, message.c_str());
		return kExitLoad;
	}
	const host::PluginApi &api = plugin.api();
	g_host.api = &api;

	// Installed before plugin_init, so that a stop request during start-up
	// waits for the main loop and plugin_exit still runs.
	g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
	g_host.loop = loop;
	const guint term_id = g_unix_signal_add(SIGTERM, on_quit_signal,
						const_cast<char *>("SIGTERM"));
	const guint int_id = g_unix_signal_add(SIGINT, on_quit_signal, const_cast<char *>("SIGINT"));

	int code = kExitOk;
	poe::log_msg(LOG_INFO, "starting plugin %s with %s for user %s", options.plugin,
		     options.config, options.user);
	if (api.plugin_init(options.user, options.config, host_set_extra_power,
			    host_power_changed)) {
		// On this thread, with no other context pushed: the plugin's D-Bus
		// completions and its timer are dispatched by the loop below.
		api.plugin_init_dbus();
		print_status("start");
		g_main_loop_run(loop);
	} else {
		report_error("plugin_init failed with configuration %s%s", options.config,
			     options.foreground ? ""
						: " (the plugin logs why to the system log;"
						  " --foreground copies it here)");
		code = kExitInit;
	}
	api.plugin_exit();  // also after a failed plugin_init

	g_source_remove(term_id);
	g_source_remove(int_id);
	// Nothing queued may call into the library once it is gone.
	while (g_main_context_pending(nullptr))
		g_main_context_iteration(nullptr, FALSE);
	g_host.api = nullptr;
	g_host.loop = nullptr;
	if (!plugin.unload(&message)) {
		report_error("cannot unload plugin %s: %s", options.plugin, message.c_str());
		code = code == kExitOk ? kExitFailure : code;
	}
	poe::log_msg(LOG_INFO, "stopped");
	closelog();
	return code;
}
