// Waits on GLib's default main context, for the tests and the benchmarks:
// they dispatch what arrives while they wait, and end at a time-out.
#pragma once

#include <functional>

namespace test {

// Iterates the default main context until `done` holds or `timeout_ms` has
// passed; true when `done` held, at the end or at the time-out.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 5000);
// Dispatches what is already pending in the default main context.
void drain_main_context();

}  // namespace test
