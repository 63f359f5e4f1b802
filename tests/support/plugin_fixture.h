// Base fixture for tests that drive the plugin linked in statically: every
// test starts from the load values, with an empty log and a fresh GPIO double.
#pragma once

#include <gtest/gtest.h>

#include "syslog_capture.h"
#include "test_support.h"

namespace test {

class PluginTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Writes a key file with `body` (after a "[poe]" line unless `raw`) and
	// returns its path.
	std::string config(const std::string &body, bool raw = false);

	TempDir dir_;
};

// Host callbacks that record what they were given.
struct HostRecorder {
	static inline std::vector<double> extra_power;
	static inline int extra_power_result = 1;
	static inline int changed_calls = 0;
	static void reset()
	{
		extra_power.clear();
		extra_power_result = 1;
		changed_calls = 0;
	}
	static int set_extra_power(double watts)
	{
		extra_power.push_back(watts);
		return extra_power_result;
	}
	static void power_changed() { ++changed_calls; }
};

// Puts the plugin state and the path seam back to their load values.
void reset_plugin();

}  // namespace test
