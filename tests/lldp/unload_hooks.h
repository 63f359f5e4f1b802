// Test entry points of the sandboxed plugin that the unload test loads.
#pragma once

#include "poe_power_plugin.h"

extern "C" {
// The state plugin_init leaves for a class 3 device with LLDP on.
POE_EXPORT void lldp_test_prepare(double requested_power, poe_set_extra_power_cb set_extra_power_cb,
				  poe_power_changed_cb power_changed_cb) noexcept;
// 1 while PoeStable is subscribed and no exchange is under way: after the
// first exchange, when the daemon was there.
POE_EXPORT int lldp_test_listening(void) noexcept;
// The pending retry's source id, 0 when none.
POE_EXPORT unsigned lldp_test_retry(void) noexcept;
// The pending 30-second timer's source id, 0 when none.
POE_EXPORT unsigned lldp_test_negotiation_timer(void) noexcept;
// The allocation the PoeStable handler last took through to its end.
POE_EXPORT double lldp_test_last_published_power(void) noexcept;
}
