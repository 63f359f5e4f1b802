/* A host built outside the tree against an installed plugin: it links the
 * plugin, queries it, and loads the file the build system names for it. */
#include <dlfcn.h>
#include <stdio.h>

#include <poe_power_plugin.h>

#ifndef POE_PLUGIN_FILE
#error "POE_PLUGIN_FILE must name the installed plugin"
#endif

int main(void)
{
	printf("linked: pins %d, hardware class %d, entries %d\n", handle_gpio_get_pin_count(),
	       get_hw_poe_class(), get_negotiation_counter());
	plugin_exit();

	void *plugin = dlopen(POE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
	if (!plugin) {
		printf("dlopen: %s\n", dlerror());
		return 1;
	}
	int (*hw_class)(void) = (int (*)(void))dlsym(plugin, "get_hw_poe_class");
	printf("loaded: hardware class %d\n", hw_class ? hw_class() : -100);
	return dlclose(plugin) == 0 && hw_class ? 0 : 1;
}
