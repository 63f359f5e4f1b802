// The shortfall table that the configuration hands over, kept for the
// queries from plugin_init to plugin_exit.
#pragma once

#include "status/status_rules.h"

namespace poe::status {

// Takes `texts` (null-terminated, g_strfreev's to release) and reads its
// choosable entries once, so that a query parses nothing.
void keep_shortfall_table(char **texts) noexcept;

// plugin_exit's: the entries and the texts released, both cleared.
void release_shortfall_table() noexcept;

// The entries read from the table; null without one.
const ShortfallEntry *shortfall_entries() noexcept;

}  // namespace poe::status
