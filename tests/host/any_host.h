// Any host that does only what the plugin asks of a host, driven against the
// simulated LLDP daemon on a private bus: built once for the project's
// minimal host and once for poe-host (POE_ANY_HOST_MINIMAL), each case
// judged by what reaches the camera: the budget the host is handed and what
// the allowed-power attribute holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "host_process.h"
#include "test_support.h"

namespace test {

class AnyHost : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// A camera whose class attribute holds 3, asking for 25.5 W with 4.5 W of
	// idle power: 8.5 W of extra power from the hardware, 21.0 W in full.
	bool start_host();
	// SIGTERM, and how long the host took to end after it (ms).
	void stop_host(int *took_ms = nullptr);

	// A daemon of its own: started (owning the name) with `steps`.
	Simulator &start_daemon(const std::vector<std::string> &steps);

	// The `n`th budget of `extra` ("21.0") printed by the host, and the
	// attribute ending in `milliwatts`, within `within_ms` of now.
	::testing::AssertionResult budget_within(const std::string &extra,
						 const std::string &milliwatts, int within_ms,
						 size_t n = 1);
	size_t budgets_of(const std::string &extra) const;
	// Until `daemon` has had at least `set` SetPoeRequested and `get`
	// GetPoeInfo calls; its counts come over the bus, so a tick asks again.
	bool wait_for_calls(Simulator &daemon, guint32 set, guint32 get, int within_ms);
	// Lets the host run for `ms` with nothing to wait for: how long a
	// daemon lives, or stays silent.
	static void let_run(int ms);
	// After the host has ended: the longest time its main loop did not
	// dispatch, in ms; -1 where it is not measured (under an emulator).
	int longest_stall_ms() const;

	// A figure for the closing report, printed with the case.
	static void report(const std::string &what, double value, const char *unit);

	TempDir dir_;
	std::string sandbox_;
	std::string class_path_;
	std::string allowed_path_;
	std::string heartbeat_path_;
	std::vector<std::unique_ptr<Simulator>> daemons_;
	HostProcess host_;
};

}  // namespace test
