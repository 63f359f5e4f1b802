/* The exported header compiles as C, and every exported function links. */
#include "poe_power_plugin.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
	void (*const functions[])(void) = {
		(void (*)(void))plugin_init,          (void (*)(void))plugin_init_dbus,
		(void (*)(void))plugin_exit,          (void (*)(void))get_hw_poe_class,
		(void (*)(void))get_sw_poe_class,     (void (*)(void))get_current_poe_class,
		(void (*)(void))get_requested_power,  (void (*)(void))get_received_power,
		(void (*)(void))get_power_status,     (void (*)(void))get_power_status_string,
		(void (*)(void))get_negotiation_counter,
		(void (*)(void))handle_gpio_add_gpio_pin,
		(void (*)(void))handle_gpio_get_pin_count,
		(void (*)(void))handle_gpio_get_port, (void (*)(void))handle_gpio_finalize,
		(void (*)(void))on_proxy_acquired,
	};
	for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i)
		if (!functions[i])
			return 1;

	poe_set_extra_power_cb set_cb = NULL;
	poe_power_changed_cb changed_cb = NULL;
	(void)set_cb;
	(void)changed_cb;

	plugin_exit();
	if (get_hw_poe_class() != -1 || get_sw_poe_class() != -1 || get_negotiation_counter() != 0 ||
	    strcmp(get_power_status_string(), "") != 0) {
		fprintf(stderr, "unexpected load values\n");
		return 1;
	}
	return 0;
}
