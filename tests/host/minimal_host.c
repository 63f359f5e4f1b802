/*
 * A host that does for the plugin what any host must and nothing more: load
 * it, plugin_init, plugin_init_dbus, run GLib's default main loop on this
 * thread, plugin_exit on SIGTERM, unload. No name watch, no reload, no
 * retry: whatever the camera gets from the LLDP daemon, it gets through the
 * plugin alone.
 *
 *   poe-minimal-host PLUGIN CONFIG USER
 *
 * Prints "budget extra=<W>" for each set_extra_power_cb, "change lldp=<class>
 * received=<W>" for each power_changed_cb and "exit" after plugin_exit.
 * Exit status: 0, 2 bad arguments, 3 cannot load, 4 plugin_init failed.
 */
#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>
#include <stdio.h>
#include <syslog.h>

#include "poe_power_plugin.h"

static poe_get_sw_poe_class_fn sw_poe_class;
static poe_get_received_power_fn received_power;

static int on_extra_power(double watts)
{
	printf("budget extra=%.1fW\n", watts);
	fflush(stdout);
	return 1;
}

static void on_power_changed(void)
{
	printf("change lldp=%d received=%.1fW\n", sw_poe_class(), received_power());
	fflush(stdout);
}

static gboolean on_term(gpointer loop)
{
	g_main_loop_quit(loop);
	return G_SOURCE_CONTINUE;
}

static void *resolve(void *library, const char *name)
{
	void *symbol = dlsym(library, name);
	if (!symbol)
		fprintf(stderr, "poe-minimal-host: no %s in the plugin\n", name);
	return symbol;
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: poe-minimal-host PLUGIN CONFIG USER\n");
		return 2;
	}
	/* The plugin logs through whatever the host opened; a copy on standard
	 * error shows it beside the events. */
	openlog("poe-minimal-host", LOG_PID | LOG_PERROR, LOG_DAEMON);

	void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	if (!library) {
		fprintf(stderr, "poe-minimal-host: %s\n", dlerror());
		return 3;
	}
	poe_plugin_init_fn init = (poe_plugin_init_fn)resolve(library, "plugin_init");
	poe_plugin_init_dbus_fn init_dbus =
		(poe_plugin_init_dbus_fn)resolve(library, "plugin_init_dbus");
	poe_plugin_exit_fn exit_plugin = (poe_plugin_exit_fn)resolve(library, "plugin_exit");
	sw_poe_class = (poe_get_sw_poe_class_fn)resolve(library, "get_sw_poe_class");
	received_power = (poe_get_received_power_fn)resolve(library, "get_received_power");
	if (!init || !init_dbus || !exit_plugin || !sw_poe_class || !received_power)
		return 3;

	GMainLoop *loop = g_main_loop_new(NULL, FALSE);
	const guint term = g_unix_signal_add(SIGTERM, on_term, loop);
	const int started = init(argv[3], argv[2], on_extra_power, on_power_changed);
	if (started) {
		init_dbus();
		g_main_loop_run(loop);
	}
	exit_plugin();
	printf("exit\n");
	fflush(stdout);
	g_source_remove(term);
	g_main_loop_unref(loop);
	dlclose(library);
	closelog();
	return started ? 0 : 4;
}
