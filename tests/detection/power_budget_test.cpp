// The allowed-power file and the first extra power handed to the host.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "detection/hw_class.h"
#include "frame/state.h"
#include "plugin_fixture.h"

namespace {

using poe::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

class AllowedPower : public test::PluginTest {
protected:
	// The stream as the configuration leaves it for a sysfs attribute: open
	// "w+" at its start, with the driver's value readable.
	void attribute_holds(const std::string &bytes)
	{
		// Writing leaves the position at the end of the stream, and C requires a reposition
		// between writing and reading, so the rewind below serves both needs.
		g_state.power_allowed_file = std::tmpfile();
		ASSERT_NE(g_state.power_allowed_file, nullptr);
		ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), g_state.power_allowed_file),
			  bytes.size());
		std::rewind(g_state.power_allowed_file);
	}
};

TEST_F(AllowedPower, CanRaiseTheDecodedPowerNeverLowerIt)
{
	// The text is in thousandths of a watt: "30000" is 30 W and replaces 25.5, while "20000" is 20
	// W and leaves it alone. The log shows the value read, even when it is not adopted. The
	// seven-byte limit turns "12345678" into 1234567, and "  +1300000" into "  +1300", or 1.3 W.
	// The NUL row is split into two literals so that the zeros after it are not taken into the
	// octal escape; parsing stops at the NUL with 40.
	static const struct {
		std::string bytes;
		double before, after;
		const char *message;
	} cases[] = {
		{"30000", 25.5, 30.0, "read_power_allowed read from sysfs 30.00W"},
		{"20000", 25.5, 25.5, "read_power_allowed read from sysfs 20.00W"},
		{"25500", 25.5, 25.5, "read_power_allowed read from sysfs 25.50W"},
		{"51001", 51.0, 51.001, "read_power_allowed read from sysfs 51.00W"},
		{"\n 71000\n", 51.0, 71.0, "read_power_allowed read from sysfs 71.00W"},
		{"abc", 13.0, 13.0, "read_power_allowed read from sysfs 0.00W"},
		{"-30000", 13.0, 13.0, "read_power_allowed read from sysfs -30.00W"},
		// Only the first seven bytes are parsed.
		{"12345678", 13.0, 1234.567, "read_power_allowed read from sysfs 1234.57W"},
		{"  +1300000", 13.0, 13.0, "read_power_allowed read from sysfs 1.30W"},
		{std::string("40\0" "000", 6), 13.0, 13.0,
		 "read_power_allowed read from sysfs 0.04W"},
	};
	for (const auto &c : cases) {
		// All rows share one test body, so the state is reset before each new stream is installed.
		test::reset_plugin();
		test::clear_log();
		attribute_holds(c.bytes);
		g_state.received_power = c.before;
		poe::read_power_allowed();
		// The result comes from a scaled number, so the comparison allows for rounding in the last
		// places.
		EXPECT_DOUBLE_EQ(g_state.received_power, c.after) << c.message;
		EXPECT_EQ(test::captured_log(), (Log{{7, c.message}}));
	}
}

TEST_F(AllowedPower, EmptyFileIsReported)
{
	// An empty stream is an error at level 3, unlike "abc", which reads as 0 W and is logged at
	// level 7. Both leave the power as it was.
	attribute_holds("");
	g_state.received_power = 25.5;
	poe::read_power_allowed();
	EXPECT_EQ(g_state.received_power, 25.5);
	EXPECT_EQ(test::captured_log(), (Log{{3, "read_power_allowed Failed to read power value"}}));
}

TEST_F(AllowedPower, NoStreamNoRead)
{
	// Without a stream the call returns silently, so a missing file is not reported as a failed
	// read.
	g_state.received_power = 13.0;
	poe::read_power_allowed();
	EXPECT_EQ(g_state.received_power, 13.0);
	EXPECT_TRUE(test::captured_log().empty());
}

class FirstBudget : public test::PluginTest {};

TEST_F(FirstBudget, HandsTheHostWhatExceedsIdle)
{
	// The host is handed received minus idle, floored at zero: 25.5 - 5 gives 20.5, and 6.5 - 10
	// gives 0. An empty handed list means the callback was not called, which still counts as
	// success. The zero and NaN rows set host_result to 0 to prove it: had the host been asked,
	// the result would be 0 too.
	static const struct {
		const char *name;
		int idle_valid;
		double idle, received;
		int host_result;
		int result;
		std::vector<double> handed;
		Log log;
	} cases[] = {
		{"class 4 over 5 W idle", 1, 5.0, 25.5, 1, 1, {20.5}, {}},
		{"class 2 below 10 W idle", 1, 10.0, 6.5, 1, 1, {0.0}, {}},
		{"13 W below 20 W idle", 1, 20.0, 13.0, 1, 1, {0.0}, {}},
		{"host refuses", 1, 5.0, 25.5, 0, 0, {20.5}, {{3, "Failed to set extra power"}}},
		{"no idle power", 0, 0.0, 25.5, 1, 1, {}, {}},
		{"nothing detected", 1, 5.0, -1.0, 1, 1, {}, {}},
		{"zero budget", 1, 5.0, 0.0, 0, 1, {}, {}},
		{"NaN budget", 1, 5.0, NAN, 0, 1, {}, {}},
	};
	for (const auto &c : cases) {
		// The recorder collects the values handed over, so it is emptied before each row to keep
		// one row's power out of the next.
		HostRecorder::reset();
		test::clear_log();
		g_state.set_extra_power_cb = HostRecorder::set_extra_power;
		g_state.idle_power_valid = c.idle_valid;
		g_state.idle_power = c.idle;
		g_state.received_power = c.received;
		HostRecorder::extra_power_result = c.host_result;
		EXPECT_EQ(poe::publish_first_budget(), c.result) << c.name;
		// Exact comparison works here because 25.5, 5 and 20.5 have exact binary forms.
		EXPECT_EQ(HostRecorder::extra_power, c.handed) << c.name;
		EXPECT_EQ(test::captured_log(), c.log) << c.name;
	}
}

}  // namespace
