/* The resident memory a C host built on GLib pays for loading the plugin:
 * its Rss just before and just after dlopen (every symbol bound at once, the
 * exports resolved as a host does), in one process, so that the difference
 * is the plugin's own mappings and what it pulls in.
 * usage: rss_probe PLUGIN   prints "before_kib N" and "loaded_kib N" */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <gio/gio.h>

static long rss_kib(void)
{
	FILE *f = fopen("/proc/self/smaps_rollup", "r");
	char line[256];
	long kib = -1;
	if (!f)
		return -1;
	while (fgets(line, sizeof line, f))
		if (sscanf(line, "Rss: %ld kB", &kib) == 1)
			break;
	fclose(f);
	return kib;
}

int main(int argc, char **argv)
{
	static const char *const exports[] = {
		"plugin_init",          "plugin_init_dbus",        "plugin_exit",
		"get_hw_poe_class",     "get_sw_poe_class",        "get_current_poe_class",
		"get_requested_power",  "get_received_power",      "get_power_status",
		"get_power_status_string", "get_negotiation_counter", "handle_gpio_add_gpio_pin",
		"handle_gpio_get_pin_count", "handle_gpio_get_port", "handle_gpio_finalize",
		"on_proxy_acquired",
	};
	if (argc != 2)
		return 2;
	/* A host on GLib has its main context and type system up already. */
	GMainContext *context = g_main_context_default();
	g_type_ensure(G_TYPE_DBUS_PROXY);
	g_main_context_iteration(context, FALSE);

	const long before = rss_kib();
	void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	if (!plugin) {
		fprintf(stderr, "%s\n", dlerror());
		return 1;
	}
	for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i)
		if (!dlsym(plugin, exports[i])) {
			fprintf(stderr, "missing export %s\n", exports[i]);
			return 1;
		}
	const long loaded = rss_kib();
	printf("before_kib %ld\nloaded_kib %ld\n", before, loaded);
	return before < 0 || loaded < 0 ? 1 : 0;
}
