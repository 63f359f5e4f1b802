/* The resident memory a C host built on GLib pays for the plugin: its Rss
 * per mapping just before dlopen and just after plugin_init (every symbol
 * bound at once, the exports resolved as a host does), in one process, so
 * that the differences are the plugin's own mappings, what it pulls in and
 * what its start-up touches in the host's.
 * usage: rss_probe PLUGIN CONFIG, run in the directory where the plugin's
 * relative store path lies; prints "mapping_kib N NAME" for every mapping
 * whose Rss changed (anonymous ones as "[anon]"), then "total_kib N",
 * after the hardware class and the counter plugin_init left. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <gio/gio.h>

#include "poe_power_plugin.h"

enum { MAX_MAPPINGS = 512, MAX_NAME = 256 };

struct mapping {
	char name[MAX_NAME];
	long kib;
};

struct snapshot {
	struct mapping mappings[MAX_MAPPINGS];
	size_t count;
};

/* Static, and touched before the first reading, so that taking a snapshot
 * allocates nothing and faults in no page between the two. */
static struct snapshot before, after;

static struct mapping *find_mapping(struct snapshot *s, const char *name)
{
	for (size_t i = 0; i < s->count; ++i)
		if (strcmp(s->mappings[i].name, name) == 0)
			return &s->mappings[i];
	return NULL;
}

static struct mapping *mapping_named(struct snapshot *s, const char *name)
{
	struct mapping *m = find_mapping(s, name);
	if (m || s->count == MAX_MAPPINGS)
		return m;
	m = &s->mappings[s->count++];
	g_strlcpy(m->name, name, sizeof m->name);
	m->kib = 0;
	return m;
}

/* Rss summed per pathname: a library's parts, or all of [heap], count as one. */
static int read_smaps(struct snapshot *s)
{
	FILE *f = fopen("/proc/self/smaps", "r");
	char line[512];
	struct mapping *current = NULL;
	long kib;
	if (!f)
		return 0;
	s->count = 0;
	while (fgets(line, sizeof line, f)) {
		/* A mapping's first line: range, perms, offset, device, inode, path. */
		int name_at = -1;
		(void)sscanf(line, "%*x-%*x %*s %*s %*s %*s %n", &name_at);
		if (name_at >= 0) {
			line[strcspn(line, "\n")] = '\0';
			current = mapping_named(s, line[name_at] ? line + name_at : "[anon]");
			if (!current)
				break;
		} else if (current && sscanf(line, "Rss: %ld kB", &kib) == 1) {
			current->kib += kib;
		}
	}
	fclose(f);
	return current != NULL;
}

static int set_extra_power(double watts)
{
	(void)watts;
	return 1;
}

static void power_changed(void)
{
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
	void *resolved[G_N_ELEMENTS(exports)];
	if (argc != 3)
		return 2;
	/* A host on GLib has its main context and type system up already. */
	GMainContext *context = g_main_context_default();
	g_type_ensure(G_TYPE_DBUS_PROXY);
	g_main_context_iteration(context, FALSE);
	const char *const user = g_get_user_name();
	memset(&before, 0, sizeof before);
	memset(&after, 0, sizeof after);

	/* The first reading faults in the probe's own stdio and scanf code as
	 * it goes (up to 200 KiB of the C library); the second is compared. */
	if (!read_smaps(&before) || !read_smaps(&before))
		return 1;
	void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
	if (!plugin) {
		fprintf(stderr, "%s\n", dlerror());
		return 1;
	}
	for (size_t i = 0; i < G_N_ELEMENTS(exports); ++i)
		if (!(resolved[i] = dlsym(plugin, exports[i]))) {
			fprintf(stderr, "missing export %s\n", exports[i]);
			return 1;
		}
	const poe_plugin_init_fn init = (poe_plugin_init_fn)resolved[0];
	const poe_plugin_exit_fn exit_plugin = (poe_plugin_exit_fn)resolved[2];
	const int started = init(user, argv[2], set_extra_power, power_changed);
	const int measured = read_smaps(&after);
	/* What plugin_init found, so that the caller sees it did its work. */
	printf("hw_poe_class %d\nnegotiation_counter %d\n",
	       ((poe_get_hw_poe_class_fn)resolved[3])(),
	       ((poe_get_negotiation_counter_fn)resolved[10])());
	exit_plugin();
	if (!started) {
		fprintf(stderr, "plugin_init failed\n");
		return 1;
	}
	if (!measured)
		return 1;

	long total = 0;
	for (size_t i = 0; i < after.count; ++i) {
		const struct mapping *m = &after.mappings[i];
		const struct mapping *old = find_mapping(&before, m->name);
		const long delta = m->kib - (old ? old->kib : 0);
		if (delta != 0)
			printf("mapping_kib %ld %s\n", delta, m->name);
		total += delta;
	}
	/* A mapping gone since (none expected) still counts against the total. */
	for (size_t i = 0; i < before.count; ++i)
		if (!find_mapping(&after, before.mappings[i].name)) {
			printf("mapping_kib %ld %s\n", -before.mappings[i].kib,
			       before.mappings[i].name);
			total -= before.mappings[i].kib;
		}
	printf("total_kib %ld\n", total);
	return 0;
}
