/* Stand-in libugpio over /sys/class/gpio (export, direction, value, unexport). */
#define _GNU_SOURCE
#include "ugpio.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define UGPIO_EXPORT __attribute__((visibility("default")))

/* The request functions fill dir once; ugpio_full_open sets value_fd and exported, and ugpio_free
   undoes both. */
struct ugpio {
	char dir[PATH_MAX]; /* <root>/gpioN or <root>/<name> */
	int number;         /* -1 for a named pin */
	int value_fd;
	int exported;       /* this handle wrote the export, so it unexports */
};

static const char *sysfs_root(void)
{
	const char *root = getenv("UGPIO_SYSFS_ROOT");
	/* An empty variable counts as unset. The variable is read again for export and unexport, while
	   dir keeps the root seen at the request, so it must not change while a handle lives. */
	return root && *root ? root : "/sys/class/gpio";
}

static int write_text(const char *path, const char *text)
{
	/* Without O_CREAT a missing control file is an error and is not created as a regular file. */
	int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
	if (fd < 0)
		return -1;
	size_t len = strlen(text);
	ssize_t n = write(fd, text, len);
	/* close may overwrite errno, so the value left by write is kept for the caller. */
	int saved = errno;
	close(fd);
	errno = saved;
	return n == (ssize_t)len ? 0 : -1;
}

static int is_dir(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static ugpio_t *new_handle(int number)
{
	ugpio_t *gpio = calloc(1, sizeof(*gpio));
	if (!gpio)
		return NULL;
	gpio->number = number;
	/* calloc leaves 0 here, which is a valid descriptor: ugpio_free would close standard input for
	   a pin that was never opened. */
	gpio->value_fd = -1;
	return gpio;
}

/* Only builds the path; whether the pin exists shows up in ugpio_full_open. */
UGPIO_EXPORT ugpio_t *ugpio_request(int number, int flags)
{
	if (number < 0 || flags != 0)
		return NULL;
	ugpio_t *gpio = new_handle(number);
	if (!gpio)
		return NULL;
	int n = snprintf(gpio->dir, sizeof(gpio->dir), "%s/gpio%d", sysfs_root(), number);
	if (n < 0 || (size_t)n >= sizeof(gpio->dir)) {
		free(gpio);
		return NULL;
	}
	return gpio;
}

UGPIO_EXPORT ugpio_t *ugpio_request_named(const char *name)
{
	/* A name is one path component: never let it walk out of the root. */
	if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 ||
	    strcmp(name, "..") == 0)
		return NULL;
	ugpio_t *gpio = new_handle(-1);
	if (!gpio)
		return NULL;
	int n = snprintf(gpio->dir, sizeof(gpio->dir), "%s/%s", sysfs_root(), name);
	/* A named pin cannot be exported by number, so its directory must already be there. */
	if (n < 0 || (size_t)n >= sizeof(gpio->dir) || !is_dir(gpio->dir)) {
		free(gpio);
		return NULL;
	}
	return gpio;
}

UGPIO_EXPORT int ugpio_full_open(ugpio_t *gpio)
{
	if (!gpio)
		return -1;
	if (gpio->value_fd >= 0)
		return 0;
	/* A pin that is already exported is used as found and exported stays 0, so ugpio_free leaves
	   it exported for whoever set it up. */
	if (!is_dir(gpio->dir) && gpio->number >= 0) {
		char path[PATH_MAX], text[16];
		snprintf(path, sizeof(path), "%s/export", sysfs_root());
		snprintf(text, sizeof(text), "%d", gpio->number);
		if (write_text(path, text) != 0)
			return -1;
		/* Set before the directory is checked, so ugpio_free takes the export back even when this
		   call fails below. */
		gpio->exported = 1;
		if (!is_dir(gpio->dir))
			return -1;
	}
	char value[PATH_MAX];
	int n = snprintf(value, sizeof(value), "%s/value", gpio->dir);
	if (n < 0 || (size_t)n >= sizeof(value))
		return -1;
	gpio->value_fd = open(value, O_RDWR | O_CLOEXEC);
	/* A value file that refuses writing can still be read, and reading is all this descriptor is
	   used for here. */
	if (gpio->value_fd < 0)
		gpio->value_fd = open(value, O_RDONLY | O_CLOEXEC);
	return gpio->value_fd >= 0 ? 0 : -1;
}

/* Needs the pin's directory but not value_fd: a numbered pin that is not yet exported must go
   through ugpio_full_open first. */
static int set_direction(ugpio_t *gpio, const char *direction)
{
	if (!gpio)
		return -1;
	char path[PATH_MAX];
	int n = snprintf(path, sizeof(path), "%s/direction", gpio->dir);
	if (n < 0 || (size_t)n >= sizeof(path))
		return -1;
	return write_text(path, direction);
}

UGPIO_EXPORT int ugpio_direction_input(ugpio_t *gpio)
{
	return set_direction(gpio, "in");
}

UGPIO_EXPORT int ugpio_direction_output(ugpio_t *gpio, int value)
{
	/* "low"/"high" set direction and level in one step, without a glitch. */
	return set_direction(gpio, value ? "high" : "low");
}

/* -1 for every failed read, as the header says. */
UGPIO_EXPORT int ugpio_get_value(ugpio_t *gpio)
{
	if (!gpio || gpio->value_fd < 0)
		return -1;
	char c;
	/* Reading at offset 0 fetches the level afresh on every call; a plain read would move on and
	   hit the end of the file the next time. */
	if (pread(gpio->value_fd, &c, 1, 0) != 1)
		return -1;
	if (c == '0')
		return 0;
	if (c == '1')
		return 1;
	return -1;
}

UGPIO_EXPORT void ugpio_free(ugpio_t *gpio)
{
	if (!gpio)
		return;
	if (gpio->value_fd >= 0)
		close(gpio->value_fd);
	/* The value file is closed before the unexport. A failed unexport is ignored, since the handle
	   is freed either way. */
	if (gpio->exported) {
		char path[PATH_MAX], text[16];
		snprintf(path, sizeof(path), "%s/unexport", sysfs_root());
		snprintf(text, sizeof(text), "%d", gpio->number);
		(void)write_text(path, text);
	}
	free(gpio);
}
