/* A host built outside the tree against an installed plugin's development
 * files: it names the file the build system gives for the device, then loads
 * the plugin (that file, or the staged copy given as its argument) and
 * queries it through the header's pointer types. */
#include <dlfcn.h>
#include <stdio.h>

#include <poe_power_plugin.h>

#ifndef POE_PLUGIN_FILE
#error "POE_PLUGIN_FILE must name the installed plugin"
#endif

int main(int argc, char **argv)
{
	printf("plugin: %s\n", POE_PLUGIN_FILE);
	void *plugin = dlopen(argc > 1 ? argv[1] : POE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
	if (!plugin) {
		printf("dlopen: %s\n", dlerror());
		return 1;
	}
	poe_handle_gpio_get_pin_count_fn pin_count =
		(poe_handle_gpio_get_pin_count_fn)dlsym(plugin, "handle_gpio_get_pin_count");
	poe_get_hw_poe_class_fn hw_class = (poe_get_hw_poe_class_fn)dlsym(plugin, "get_hw_poe_class");
	poe_get_negotiation_counter_fn entries =
		(poe_get_negotiation_counter_fn)dlsym(plugin, "get_negotiation_counter");
	poe_plugin_exit_fn plugin_exit = (poe_plugin_exit_fn)dlsym(plugin, "plugin_exit");
	if (!pin_count || !hw_class || !entries || !plugin_exit) {
		printf("dlsym: an entry point is missing\n");
		return 1;
	}
	printf("loaded: pins %d, hardware class %d, entries %d\n", pin_count(), hw_class(), entries());
	plugin_exit();
	return dlclose(plugin) == 0 ? 0 : 1;
}
