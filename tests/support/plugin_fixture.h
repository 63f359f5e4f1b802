// Base fixture for tests that drive the plugin linked in statically: every
// test starts from the load values, with an empty log and a fresh GPIO double,
// and a GLib warning or critical ends the test program.
#pragma once

#include <gtest/gtest.h>

#include "host_recorder.h"
#include "plugin_reset.h"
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

}  // namespace test
