// The shortfall table that the configuration hands over, kept for the
// queries from plugin_init to plugin_exit.
#pragma once

#include <glib.h>

#include "core/state.h"
#include "status/status_rules.h"

namespace poe::status {

// Takes `texts` (null-terminated, g_strfreev's to release) and reads its
// choosable entries once, so that a query parses nothing.
void keep_shortfall_table(char **texts) noexcept;

// The entries read from the table, pointing into its texts; null without
// one. Written by keep_shortfall_table and release_shortfall_table only.
extern ShortfallEntry *g_shortfall_entries;

// plugin_exit's: the entries and the texts released, both cleared.
inline void release_shortfall_table() noexcept
{
	g_clear_pointer(&g_shortfall_entries, g_free);
	g_clear_pointer(&core::g_state.status.too_little_power_table, g_strfreev);
}

inline const ShortfallEntry *shortfall_entries() noexcept
{
	return g_shortfall_entries;
}

}  // namespace poe::status
