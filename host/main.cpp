// poe-host: the reference host power-management daemon. It loads the power
// plugin, drives its lifecycle on GLib's default main context, reloads it on
// SIGHUP, and prints every budget and every change of the power state on
// standard output. Following the LLDP daemon is the plugin's own work.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "budget_bound.h"
#include "events.h"
#include "lldp_setting.h"
#include "log.h"
#include "metrics_file.h"
#include "options.h"
#include "plugin_loader.h"
#include "plugin_status.h"
#include "reload_gate.h"
#include "system_bus.h"

namespace {

// Exit codes, also listed in --help.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the plugin could not be unloaded
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitInit = 4;
constexpr int kExitBus = 5;  // the system bus was lost, or is not there for the plugin's link

// What the callbacks need; they take no user data.
struct HostState {
	const host::Options *options = nullptr;
	host::LoadedPlugin *plugin = nullptr;
	const host::PluginApi *api = nullptr;
	bool logs_to_stderr = false;
	std::optional<double> extra_power;  // the budget applied last
	GMainLoop *loop = nullptr;
	int code = kExitOk;

	// This load of the plugin: plugin_init called, plugin_exit due.
	bool in_load = false;
	host::ReloadGate reloads;
	guint reload_source = 0;  // the one queued reload
};
HostState g_host;
host::EventOutput g_events;
host::MetricsFile g_metrics;  // holds strings: not constant-initialised
// Watched for its loss from the first load whose plugin links to the LLDP
// daemon on.
host::SystemBus g_bus;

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
		std::fprintf(stderr, "%s: %s\n", host::kIdentity, text);
}

void print_status(const char *event)
{
	const host::StatusSnapshot s = host::read_status(*g_host.api, g_host.extra_power);
	g_metrics.write(s);  // before the event: whoever reads it finds the file current
	g_events.status(event, s);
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
	g_host.extra_power = watts;
	host::log_msg(LOG_INFO, "extra power %.1f W", watts);
	g_metrics.write(host::read_status(*g_host.api, g_host.extra_power));
	g_events.budget(watts);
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
	g_events.reload("SIGHUP");
	end_load();
	if (g_host.code != kExitOk || !start_load()) {
		stop(kExitFailure);
		return G_SOURCE_REMOVE;
	}
	// Said only when nothing asked for another reload meanwhile: whoever
	// waits for the host to settle waits for this.
	if (!g_host.reload_source)
		g_events.idle();
	return G_SOURCE_REMOVE;
}

static gboolean on_hangup(gpointer) noexcept
{
	(void)gate(host::GateEvent::Hangup);
	return G_SOURCE_CONTINUE;
}

}  // extern "C"

namespace {

void on_bus_lost(const char *message)
{
	report_error("lost the system bus%s%s", message ? ": " : "", message ? message : "");
	stop(kExitBus);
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
	const host::Options &options = *g_host.options;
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
	g_host.extra_power.reset();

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
	// decide: plugin_init_dbus is called all the same. A file plugin_init
	// took and that no longer reads has changed since: the bus is
	// connected, so that the loss of a link is never missed.
	const bool links = g_host.api->get_hw_poe_class() == 3 &&
			   host::config_uses_lldp(options.config).value_or(true);
	std::string error;
	if (links && !g_bus.connect(on_bus_lost, &error)) {
		report_error("%s", error.c_str());
		g_host.code = kExitBus;
		return false;
	}
	// A SIGHUP that came during the reload that made this load replaces it
	// before it links.
	if (!gate(host::GateEvent::LoadStarted)) {
		g_host.api->plugin_init_dbus();
		g_events.link();
	}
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
	// A reader that goes away must not end the host; see EventOutput.
	std::signal(SIGPIPE, SIG_IGN);

	host::Options options;
	if (!host::parse_options(&argc, &argv, &options))
		return kExitUsage;

	g_host.options = &options;
	g_events.set_json(options.json);
	g_host.logs_to_stderr = options.foreground;
	g_metrics.set_path(options.metrics_file);
	openlog(host::kIdentity, LOG_PID | (options.foreground ? LOG_PERROR : 0), LOG_DAEMON);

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
	while (g_main_context_pending(nullptr))
		(void)g_main_context_iteration(nullptr, FALSE);
	g_host.plugin = nullptr;
	g_host.loop = nullptr;
	g_metrics.remove();
	host::log_msg(LOG_INFO, "stopped");
	closelog();
	return g_host.code;
}
