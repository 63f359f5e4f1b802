/*
 * Keeps the texts and their parsed entries as a pair, overwriting both pointers, so an earlier
 * table must be released first.
 */
#include "status/shortfall_table.h"

namespace poe::status {
using core::g_state;

constinit ShortfallEntry *g_shortfall_entries = nullptr;

void keep_shortfall_table(char **texts) noexcept
{
	g_state.status.too_little_power_table = texts;
	g_shortfall_entries = parse_shortfall_table(texts);
}

}  // namespace poe::status
