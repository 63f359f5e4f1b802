/*
 * Preloaded into a host: a 10 ms timer on GLib's default main context that
 * measures the longest gap between two of its runs, that is, the longest
 * time the host's main loop could not dispatch. At exit it writes the gap in
 * milliseconds to the file named by POE_HEARTBEAT_FILE. Start-up before the
 * first run does not count.
 */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>

static gint64 last_beat;
static gint64 longest_gap;

static gboolean beat(gpointer unused)
{
	(void)unused;
	const gint64 now = g_get_monotonic_time();
	if (last_beat && now - last_beat > longest_gap)
		longest_gap = now - last_beat;
	last_beat = now;
	return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void start_beating(void)
{
	if (getenv("POE_HEARTBEAT_FILE"))
		g_timeout_add(10, beat, NULL);
}

__attribute__((destructor)) static void report(void)
{
	const char *path = getenv("POE_HEARTBEAT_FILE");
	FILE *out = path ? fopen(path, "w") : NULL;
	if (!out)
		return;
	fprintf(out, "%lld\n", (long long)(longest_gap / 1000));
	fclose(out);
}
