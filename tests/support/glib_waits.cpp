#include "glib_waits.h"

#include <glib.h>

namespace test {
namespace {

gboolean on_wait_timeout(gpointer data)
{
	*static_cast<bool *>(data) = true;
	return G_SOURCE_REMOVE;
}

}  // namespace

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
	bool timed_out = false;
	const guint id = g_timeout_add(static_cast<guint>(timeout_ms), on_wait_timeout, &timed_out);
	bool held;
	while (!(held = done()) && !timed_out)
		g_main_context_iteration(nullptr, TRUE);
	if (!timed_out)
		g_source_remove(id);
	// Not asked again once it held: a condition sampled from outside, such
	// as a child's descriptors in /proc, can stop holding for a moment.
	return held || done();
}

void drain_main_context()
{
	while (g_main_context_pending(nullptr))
		g_main_context_iteration(nullptr, FALSE);
}

}  // namespace test
