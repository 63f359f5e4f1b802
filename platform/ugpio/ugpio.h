/*
 * Stand-in for the platform's libugpio: GPIO pins over the Linux sysfs
 * interface. The sysfs root is /sys/class/gpio unless UGPIO_SYSFS_ROOT is
 * set in the environment (tests and simulated devices).
 */
#ifndef UGPIO_H
#define UGPIO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ugpio ugpio_t;

/* A handle for pin number `gpio`; `flags` is reserved and must be 0. */
ugpio_t *ugpio_request(int gpio, int flags);
/* A handle for the pin exposed as <root>/<name>. */
ugpio_t *ugpio_request_named(const char *name);
/* Exports the pin when needed and opens its value; 0 on success. */
int ugpio_full_open(ugpio_t *gpio);
int ugpio_direction_input(ugpio_t *gpio);
int ugpio_direction_output(ugpio_t *gpio, int value);
/* The pin's level, 0 or 1. A failed read gives -1: no handle or no open
 * value file, a read error, or a value file that holds neither '0' nor '1'
 * (empty, for one). Callers must treat any result other than 0 and 1 as a
 * failed read; other GPIO libraries may report one differently. */
int ugpio_get_value(ugpio_t *gpio);
/* Closes the pin, unexports it if this handle exported it, frees it. */
void ugpio_free(ugpio_t *gpio);

#ifdef __cplusplus
}
#endif

#endif /* UGPIO_H */
