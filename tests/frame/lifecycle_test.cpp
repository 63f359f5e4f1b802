// plugin_init's reset and argument handling, plugin_exit's releases.
#include <gtest/gtest.h>

#include "frame/state.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::g_state;
using test::HostRecorder;

// Covers what plugin_init and plugin_exit do to g_state and to open handles, with the pin double
// counting the handles still alive.
class Lifecycle : public test::PluginTest {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		// A class file that determines nothing: a start without pins or
		// attribute succeeds and leaves the class at -1.
		dir_.write("poeclass", "-1");
	}
	int init(const std::string &body)
	{
		return plugin_init(test::current_user_name().c_str(), config(body).c_str(),
				   HostRecorder::set_extra_power, HostRecorder::power_changed);
	}
};

// A host may call plugin_exit and plugin_init_dbus without a start: neither logs anything and the
// class stays at -1.
TEST_F(Lifecycle, ExitWithoutInitAndTwiceIsHarmless)
{
	plugin_exit();
	plugin_exit();
	plugin_init_dbus();
	EXPECT_EQ(get_hw_poe_class(), -1);
	EXPECT_TRUE(test::captured_log().empty());
}

TEST_F(Lifecycle, InitResetsOnlyItsFields)
{
	// None of these values is a starting value, so a field that was reset can be told from one
	// that was kept.
	g_state.sw_poe_class = 4;
	g_state.hw_poe_class = 4;
	g_state.received_power = 25.5;
	g_state.lldp_negotiated = 1;
	g_state.negotiation_counter = 9;
	g_state.lldp_requested_power = 12.5;
	g_state.last_published_power = 20.0;
	g_state.power_request_sent = 1;
	g_state.lldp_listener_ready = 1;

	// The class file holds -1, so detection puts nothing in place of the values that the reset
	// leaves.
	ASSERT_EQ(init("UseLLDP=false\n"), 1);
	EXPECT_EQ(g_state.sw_poe_class, -1);
	EXPECT_EQ(g_state.hw_poe_class, -1);
	EXPECT_EQ(g_state.received_power, -1.0);
	EXPECT_EQ(g_state.lldp_negotiated, 0);
	EXPECT_EQ(g_state.negotiation_counter, 0);
	EXPECT_EQ(g_state.set_extra_power_cb, &HostRecorder::set_extra_power);
	EXPECT_EQ(g_state.power_changed_cb, &HostRecorder::power_changed);
	// Kept for the whole load of the library.
	EXPECT_EQ(g_state.lldp_requested_power, 12.5);
	EXPECT_EQ(g_state.last_published_power, 20.0);
	EXPECT_EQ(g_state.power_request_sent, 1);
	EXPECT_EQ(g_state.lldp_listener_ready, 1);
}

// One argument at a time is null, and each refusal logs the same error, hence four equal lines.
TEST_F(Lifecycle, NullArgumentsAreRefused)
{
	const std::string path = config("");
	const char *user = "nobody";
	EXPECT_EQ(plugin_init(nullptr, path.c_str(), HostRecorder::set_extra_power,
			      HostRecorder::power_changed),
		  0);
	EXPECT_EQ(plugin_init(user, nullptr, HostRecorder::set_extra_power,
			      HostRecorder::power_changed),
		  0);
	EXPECT_EQ(plugin_init(user, path.c_str(), nullptr, HostRecorder::power_changed), 0);
	EXPECT_EQ(plugin_init(user, path.c_str(), HostRecorder::set_extra_power, nullptr), 0);
	EXPECT_EQ(test::captured_log(),
		  (std::vector<test::LogLine>(4, {3, "plugin_init called with a null argument"})));
	// Three of the four calls passed a real power callback. That it is still null shows the
	// arguments are checked before any state is written.
	EXPECT_EQ(g_state.set_extra_power_cb, nullptr) << "nothing is touched";
}

// Configures something of each kind that has to be released: pins, the allowed-power stream, the
// class path and the text table. The history log is opened as well.
TEST_F(Lifecycle, ExitReleasesEverythingAndKeepsTheRest)
{
	const std::string allowed = dir_.write("allowed", "");
	ASSERT_EQ(init("pse_pin_1=3\npse_pin_2=4\nUseLLDP=false\nRequestedPower=13\n"
		       "CameraPowerAllowedPath=" + allowed + "\nPowerClassPath=" + dir_.file("x") + "\n"
		       "TooLittlePower0=1;abcd\n"),
		  1);
	// Set by hand because this start determines no class; after the exit the getters then have
	// something to answer with.
	g_state.hw_poe_class = 3;
	g_state.received_power = 13.0;
	ASSERT_EQ(ugpio_double::live_handles(), 2);
	// Counted after the start, so the exit must bring it down by exactly two. The pins come from
	// the double and take no descriptors.
	const int fds = test::open_fd_count();

	plugin_exit();
	EXPECT_EQ(handle_gpio_get_pin_count(), 0);
	EXPECT_EQ(ugpio_double::live_handles(), 0);
	EXPECT_EQ(g_state.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.power_class_path, nullptr);
	EXPECT_EQ(g_state.too_little_power_table, nullptr);
	EXPECT_EQ(g_state.negotiation_log_file, nullptr);
	EXPECT_EQ(g_state.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.poe_stable_subscription, 0u);
	EXPECT_EQ(test::open_fd_count(), fds - 2) << "the allowed-power and log streams are closed";
	// Results outlive the exit, and so does the configured request: a host can still ask for them.
	EXPECT_EQ(get_hw_poe_class(), 3);
	EXPECT_EQ(get_received_power(), 13.0);
	EXPECT_EQ(get_requested_power(), 13.0);
	EXPECT_STREQ(get_power_status_string(), "");

	// Comparing the number of library calls shows that no pin is released twice, which a count of
	// live handles alone could miss.
	const auto calls = ugpio_double::calls().size();
	plugin_exit();
	EXPECT_EQ(ugpio_double::calls().size(), calls) << "the second exit releases nothing";
}

// A failed plugin_init does not clean up after itself, so a host has to call plugin_exit then too.
TEST_F(Lifecycle, ExitAfterAFailedInitReleasesWhatItLeft)
{
	const std::string allowed = dir_.write("allowed", "");
	// Pin 8 opens but cannot be made an input. Its own handle is closed at once, so the one left
	// alive is pin 7's.
	ugpio_double::number(8).fail_input = true;
	ASSERT_EQ(init("pse_pin_1=7\npse_pin_2=8\n"), 0);
	EXPECT_EQ(ugpio_double::live_handles(), 1);
	plugin_exit();
	EXPECT_EQ(ugpio_double::live_handles(), 0);
}

}  // namespace
