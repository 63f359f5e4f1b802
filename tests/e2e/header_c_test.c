/* The exported header compiles as C, every exported function links, each
 * one has the pointer type the header names for it, and the shared rules
 * are C constants. */
#include "poe_power_plugin.h"

#include <stdio.h>
#include <string.h>

/* _Generic picks its branch from the type of &function without evaluating it, so the result is a
   constant that _Static_assert accepts. The type must match exactly: a function returning long
   against a pointer type returning int gives 0, even where a call would convert silently. */
#define POE_HAS_TYPE(function, type) _Generic(&function, type: 1, default: 0)
/* The checks are joined into one condition, so a failure stops the build without telling which
   function differs. A new entry point needs a line here and one in the array in main. */
_Static_assert(POE_HAS_TYPE(plugin_init, poe_plugin_init_fn) &&
                   POE_HAS_TYPE(plugin_init_dbus, poe_plugin_init_dbus_fn) &&
                   POE_HAS_TYPE(plugin_exit, poe_plugin_exit_fn) &&
                   POE_HAS_TYPE(get_hw_poe_class, poe_get_hw_poe_class_fn) &&
                   POE_HAS_TYPE(get_sw_poe_class, poe_get_sw_poe_class_fn) &&
                   POE_HAS_TYPE(get_current_poe_class, poe_get_current_poe_class_fn) &&
                   POE_HAS_TYPE(get_requested_power, poe_get_requested_power_fn) &&
                   POE_HAS_TYPE(get_received_power, poe_get_received_power_fn) &&
                   POE_HAS_TYPE(get_power_status, poe_get_power_status_fn) &&
                   POE_HAS_TYPE(get_power_status_string, poe_get_power_status_string_fn) &&
                   POE_HAS_TYPE(get_negotiation_counter, poe_get_negotiation_counter_fn) &&
                   POE_HAS_TYPE(handle_gpio_add_gpio_pin, poe_handle_gpio_add_gpio_pin_fn) &&
                   POE_HAS_TYPE(handle_gpio_get_pin_count, poe_handle_gpio_get_pin_count_fn) &&
                   POE_HAS_TYPE(handle_gpio_get_port, poe_handle_gpio_get_port_fn) &&
                   POE_HAS_TYPE(handle_gpio_finalize, poe_handle_gpio_finalize_fn) &&
                   POE_HAS_TYPE(on_proxy_acquired, poe_on_proxy_acquired_fn),
               "an entry point's pointer type differs from its declaration");

/* The rules a host shares are constants of C's own types. */
_Static_assert(_Generic(POE_ALLOWED_POWER_MAX_W, double: 1, default: 0) &&
                   _Generic(POE_NEGOTIATION_TIMEOUT_S, int: 1, default: 0) &&
                   (POE_USE_LLDP_DEFAULT == 0 || POE_USE_LLDP_DEFAULT == 1),
               "a shared rule is no longer a plain C constant");

int main(void)
{
	/* Storing each address makes the linker resolve the symbol, which the type checks above do
	   not. The casts only give the pointers one common type; calling through it would be undefined
	   for a function of another type. */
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

	/* Callback types have no function to link, so a null variable of each shows that the header
	   declares them as C pointer types. */
	poe_set_extra_power_cb set_cb = NULL;
	poe_power_changed_cb changed_cb = NULL;
	(void)set_cb;
	(void)changed_cb;

	/* No init call comes before this, so plugin_exit must cope with a plugin that was never
	   started. */
	plugin_exit();
	/* The status string must be non-null even without an init, since strcmp reads it. */
	if (get_hw_poe_class() != -1 || get_sw_poe_class() != -1 || get_negotiation_counter() != 0 ||
	    strcmp(get_power_status_string(), "") != 0) {
		/* Only this failure prints a message; a null entry in the array returns 1 silently. */
		fprintf(stderr, "unexpected load values\n");
		return 1;
	}
	return 0;
}
