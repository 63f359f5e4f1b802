/*
 * PoE power plugin: the functions a host power-management daemon resolves
 * after loading the library. All of them must be called on the one thread
 * that iterates GLib's global default main context.
 */
#ifndef POE_POWER_PLUGIN_H
#define POE_POWER_PLUGIN_H

#include <gio/gio.h>

#if defined(__GNUC__)
#define POE_EXPORT __attribute__((visibility("default")))
#else
#define POE_EXPORT
#endif

/* Where the plugin finds the LLDP daemon on the system bus; a host that
 * follows the daemon watches this name. */
#define POE_LLDP_BUS_NAME "com.vexo.linkneg"
#define POE_LLDP_OBJECT_PATH "/com/vexo/linknegd"
#define POE_LLDP_INTERFACE "com.vexo.linkneg"

/* Rules a host shares with the plugin, written here alone. */
/* The largest LLDP allocation (W) the allowed-power attribute takes, from 0
 * on; the plugin writes no other, and a host applies no larger budget. */
#define POE_ALLOWED_POWER_MAX_W 25.5
/* Seconds from an LLDP daemon owner's first unsettled reply until the
 * plugin concludes the negotiation with the exchange then in hand. */
#define POE_NEGOTIATION_TIMEOUT_S 30
/* UseLLDP where the group "poe" has no such key (1: on). A value that is
 * not a boolean makes plugin_init fail. */
#define POE_USE_LLDP_DEFAULT 1

#ifdef __cplusplus
#define POE_NOEXCEPT noexcept
extern "C" {
#else
#define POE_NOEXCEPT
#endif

/* Hands the host the power (W, never negative) the device may draw beyond
 * its idle power; returns 0 when the host refuses it. */
typedef int (*poe_set_extra_power_cb)(double watts);
/* Tells the host to read the power state again through the queries. */
typedef void (*poe_power_changed_cb)(void);

/* Lifecycle. plugin_init returns 1 on success, 0 on failure; plugin_exit
 * must be called once before unloading, also after a failed plugin_init. */
POE_EXPORT int plugin_init(const char *user, const char *config_path,
                           poe_set_extra_power_cb set_extra_power_cb,
                           poe_power_changed_cb power_changed_cb) POE_NOEXCEPT;
POE_EXPORT void plugin_init_dbus(void) POE_NOEXCEPT;
POE_EXPORT void plugin_exit(void) POE_NOEXCEPT;

/* Status queries; texts stay owned by the plugin until plugin_exit. */
POE_EXPORT int get_hw_poe_class(void) POE_NOEXCEPT;
POE_EXPORT int get_sw_poe_class(void) POE_NOEXCEPT;
POE_EXPORT int get_current_poe_class(void) POE_NOEXCEPT;
POE_EXPORT double get_requested_power(void) POE_NOEXCEPT;
POE_EXPORT double get_received_power(void) POE_NOEXCEPT;
POE_EXPORT int get_power_status(void) POE_NOEXCEPT;
POE_EXPORT const char *get_power_status_string(void) POE_NOEXCEPT;
POE_EXPORT int get_negotiation_counter(void) POE_NOEXCEPT;

/* Detection pin set. io nonzero: input; zero: output driven low.
 * handle_gpio_get_port packs the pins' levels, the first-added pin most
 * significant; it returns -1 when any pin reads a level other than 0 or 1
 * (a failed read), a value that decodes to no PoE class. */
POE_EXPORT int handle_gpio_add_gpio_pin(const char *pin, int io) POE_NOEXCEPT;
POE_EXPORT int handle_gpio_get_pin_count(void) POE_NOEXCEPT;
POE_EXPORT int handle_gpio_get_port(void) POE_NOEXCEPT;
POE_EXPORT void handle_gpio_finalize(void) POE_NOEXCEPT;

/* Completion of the LLDP daemon's proxy creation (a GAsyncReadyCallback). */
POE_EXPORT void on_proxy_acquired(GObject *source, GAsyncResult *result,
                                  gpointer user_data) POE_NOEXCEPT;

/* Pointer types of the exported functions, for a host that resolves them
 * by name (dlsym): poe_<function>_fn. */
typedef int (*poe_plugin_init_fn)(const char *user, const char *config_path,
                                  poe_set_extra_power_cb set_extra_power_cb,
                                  poe_power_changed_cb power_changed_cb) POE_NOEXCEPT;
typedef void (*poe_plugin_init_dbus_fn)(void) POE_NOEXCEPT;
typedef void (*poe_plugin_exit_fn)(void) POE_NOEXCEPT;
typedef int (*poe_get_hw_poe_class_fn)(void) POE_NOEXCEPT;
typedef int (*poe_get_sw_poe_class_fn)(void) POE_NOEXCEPT;
typedef int (*poe_get_current_poe_class_fn)(void) POE_NOEXCEPT;
typedef double (*poe_get_requested_power_fn)(void) POE_NOEXCEPT;
typedef double (*poe_get_received_power_fn)(void) POE_NOEXCEPT;
typedef int (*poe_get_power_status_fn)(void) POE_NOEXCEPT;
typedef const char *(*poe_get_power_status_string_fn)(void) POE_NOEXCEPT;
typedef int (*poe_get_negotiation_counter_fn)(void) POE_NOEXCEPT;
typedef int (*poe_handle_gpio_add_gpio_pin_fn)(const char *pin, int io) POE_NOEXCEPT;
typedef int (*poe_handle_gpio_get_pin_count_fn)(void) POE_NOEXCEPT;
typedef int (*poe_handle_gpio_get_port_fn)(void) POE_NOEXCEPT;
typedef void (*poe_handle_gpio_finalize_fn)(void) POE_NOEXCEPT;
typedef void (*poe_on_proxy_acquired_fn)(GObject *source, GAsyncResult *result,
                                         gpointer user_data) POE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* POE_POWER_PLUGIN_H */
