/*
 * A stand-in plugin that shows how the host drives it: each lifecycle call
 * is appended to the file named by FAKE_PLUGIN_LOG, every query answers a
 * value of its own, and plugin_init_dbus has the host's main loop report a
 * change. FAKE_PLUGIN_INIT=0 makes plugin_init fail; FAKE_PLUGIN_HW_CLASS and
 * FAKE_PLUGIN_SW_CLASS replace the hardware class 3 and the LLDP class 5
 * that the queries answer, FAKE_PLUGIN_SHORTFALL the shortfall message.
 * FAKE_PLUGIN_HANGUP_IN_EXIT makes the next plugin_exit raise SIGHUP and
 * dispatch the main context until the host has taken it, as the real one
 * dispatches it while it waits for a proxy creation in flight. Built a second
 * time
 * with FAKE_PLUGIN_LACKS_EXPORTS, without two of the exports.
 */
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "poe_power_plugin.h"

static poe_power_changed_cb changed_cb;
static guint change_source;

static void record(const char *format, const char *a, const char *b)
{
	const char *path = getenv("FAKE_PLUGIN_LOG");
	if (!path)
		return;
	FILE *log = fopen(path, "a");
	if (!log)
		return;
	fprintf(log, format, a, b);
	fputc('\n', log);
	fclose(log);
}

static int class_from(const char *name, int fallback)
{
	const char *value = getenv(name);
	return value && *value ? atoi(value) : fallback;
}

static gboolean report_change(gpointer data)
{
	(void)data;
	change_source = 0;
	changed_cb();
	return G_SOURCE_REMOVE;
}

int plugin_init(const char *user, const char *config_path,
		poe_set_extra_power_cb set_extra_power_cb, poe_power_changed_cb power_changed_cb)
{
	record("plugin_init %s %s", user, config_path);
	changed_cb = power_changed_cb;
	const char *result = getenv("FAKE_PLUGIN_INIT");
	if (result && result[0] == '0')
		return 0;
	return set_extra_power_cb(3.5) != 0;
}

void plugin_init_dbus(void)
{
	GMainContext *context = g_main_context_ref_thread_default();
	record("plugin_init_dbus %s%s",
	       context == g_main_context_default() ? "on the default context" : "elsewhere", "");
	g_main_context_unref(context);
	change_source = g_idle_add(report_change, NULL);
}

static gboolean note_signal(gpointer data)
{
	*(gboolean *)data = TRUE;
	return G_SOURCE_REMOVE;
}

/* Raises `signal` and dispatches the main context until a watch of its own,
 * below the host's priority, has seen it. */
static void raise_and_see(int signal)
{
	gboolean seen = FALSE;
	g_unix_signal_add_full(G_PRIORITY_LOW, signal, note_signal, &seen, NULL);
	raise(signal);
	while (!seen)
		g_main_context_iteration(NULL, TRUE);
}

void plugin_exit(void)
{
	record("plugin_exit%s%s", "", "");
	if (change_source)
		g_source_remove(change_source);
	change_source = 0;
	if (getenv("FAKE_PLUGIN_HANGUP_IN_EXIT")) {
		/* Once per process: the environment outlives this copy. */
		unsetenv("FAKE_PLUGIN_HANGUP_IN_EXIT");
		/* GLib's worker thread hands a signal to every watch of it in
		 * one pass, ours perhaps before the host's; a second signal
		 * seen here comes in a later pass, when the host's SIGHUP watch
		 * is due, and it is dispatched first. */
		raise_and_see(SIGHUP);
		raise_and_see(SIGUSR1);
	}
}

int get_hw_poe_class(void) { return class_from("FAKE_PLUGIN_HW_CLASS", 3); }
int get_sw_poe_class(void) { return class_from("FAKE_PLUGIN_SW_CLASS", 5); }
int get_current_poe_class(void) { return 4; }
double get_requested_power(void) { return 25.5; }
double get_received_power(void) { return 20.25; }
int get_power_status(void) { return 1; }
const char *get_power_status_string(void)
{
	const char *text = getenv("FAKE_PLUGIN_SHORTFALL");
	return text ? text : "heater \"off\"";
}
int handle_gpio_add_gpio_pin(const char *pin, int io) { (void)pin; (void)io; return 0; }
int handle_gpio_get_pin_count(void) { return 0; }
int handle_gpio_get_port(void) { return 0; }
void handle_gpio_finalize(void) {}

#ifndef FAKE_PLUGIN_LACKS_EXPORTS
int get_negotiation_counter(void) { return 7; }

void on_proxy_acquired(GObject *source, GAsyncResult *result, gpointer user_data)
{
	(void)source;
	(void)result;
	(void)user_data;
}
#endif
