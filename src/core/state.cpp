/*
 * Holds the single PluginState instance, constant-initialised so that no start-up code has to run
 * first.
 */
#include "core/state.h"

#include <type_traits>

namespace poe::core {

static_assert(std::is_trivially_destructible_v<PluginState>,
	      "a destructor would run at unload, after the host's last call");

constinit PluginState g_state;

}  // namespace poe::core
