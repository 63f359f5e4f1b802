#include "status/shortfall_table.h"

#include <glib.h>

#include "core/state.h"

namespace poe::status {
using core::g_state;

namespace {

// Points into g_state.status.too_little_power_table.
constinit ShortfallEntry *g_entries = nullptr;

}  // namespace

void keep_shortfall_table(char **texts) noexcept
{
	g_state.status.too_little_power_table = texts;
	g_entries = parse_shortfall_table(texts);
}

void release_shortfall_table() noexcept
{
	g_clear_pointer(&g_entries, g_free);
	g_clear_pointer(&g_state.status.too_little_power_table, g_strfreev);
}

const ShortfallEntry *shortfall_entries() noexcept
{
	return g_entries;
}

}  // namespace poe::status
