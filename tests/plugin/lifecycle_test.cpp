// plugin_init's reset and argument handling, plugin_exit's releases.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "status/shortfall_table.h"
#include "ugpio_double.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;

// Checks what plugin_init resets, refuses and leaves held, and what plugin_exit gives back. Each
// start goes through init, which writes the body to a configuration file and passes the
// HostRecorder callbacks. Results are then read from g_state, the public getters, the GPIO
// double's live handles and the number of open descriptors. All of this is process-wide state, so
// the order of calls inside a test is part of what it tests. SecondInit builds on this fixture to
// compare one start with another in the same process.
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

// Runs against state that no start has filled, so both plugin_exit and plugin_init_dbus have to
// cope with nothing being set up. The class must still read -1 and nothing may be logged.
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
	g_state.answers.sw_poe_class = 4;
	g_state.answers.hw_poe_class = 4;
	g_state.answers.received_power = 25.5;
	g_state.lldp.lldp_negotiated = 1;
	g_state.history.negotiation_counter = 9;
	g_state.answers.lldp_requested_power = 12.5;
	g_state.budget.last_published_power = 20.0;
	g_state.lldp.power_request_sent = 1;
	g_state.lldp.lldp_listener_ready = 1;

	ASSERT_EQ(init("UseLLDP=false\n"), 1);
	EXPECT_EQ(g_state.answers.sw_poe_class, -1);
	EXPECT_EQ(g_state.answers.hw_poe_class, -1);
	EXPECT_EQ(g_state.answers.received_power, -1.0);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, 0);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
	EXPECT_EQ(g_state.budget.set_extra_power_cb, &HostRecorder::set_extra_power);
	EXPECT_EQ(g_state.budget.power_changed_cb, &HostRecorder::power_changed);
	// Kept for the whole load of the library.
	EXPECT_EQ(g_state.answers.lldp_requested_power, 12.5);
	EXPECT_EQ(g_state.budget.last_published_power, 20.0);
	EXPECT_EQ(g_state.lldp.power_request_sent, 1);
	EXPECT_EQ(g_state.lldp.lldp_listener_ready, 1);
}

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
	EXPECT_EQ(g_state.budget.set_extra_power_cb, nullptr) << "nothing is touched";
}

TEST_F(Lifecycle, ExitReleasesEverythingAndKeepsTheRest)
{
	const std::string allowed = dir_.write("allowed", "");
	ASSERT_EQ(init("pse_pin_1=3\npse_pin_2=4\nUseLLDP=false\nRequestedPower=13\n"
		       "CameraPowerAllowedPath=" + allowed + "\nPowerClassPath=" + dir_.file("x") + "\n"
		       "TooLittlePower0=1;abcd\n"),
		  1);
	g_state.answers.hw_poe_class = 3;
	g_state.answers.received_power = 13.0;
	ASSERT_EQ(ugpio_double::live_handles(), 2);
	const int fds = test::open_fd_count();

	plugin_exit();
	EXPECT_EQ(handle_gpio_get_pin_count(), 0);
	EXPECT_EQ(ugpio_double::live_handles(), 0);
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.plugin.power_class_path, nullptr);
	EXPECT_EQ(g_state.status.too_little_power_table, nullptr);
	EXPECT_EQ(poe::status::shortfall_entries(), nullptr);
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(test::open_fd_count(), fds - 2) << "the allowed-power and log streams are closed";
	EXPECT_EQ(get_hw_poe_class(), 3);
	EXPECT_EQ(get_received_power(), 13.0);
	EXPECT_EQ(get_requested_power(), 13.0);
	EXPECT_STREQ(get_power_status_string(), "");

	const auto calls = ugpio_double::calls().size();
	plugin_exit();
	EXPECT_EQ(ugpio_double::calls().size(), calls) << "the second exit releases nothing";
}

TEST_F(Lifecycle, ExitAfterAFailedInitReleasesWhatItLeft)
{
	const std::string allowed = dir_.write("allowed", "");
	ugpio_double::number(8).fail_input = true;
	ASSERT_EQ(init("pse_pin_1=7\npse_pin_2=8\n"), 0);
	// Pin 8 fails when it is made an input and its handle is already closed by the time init
	// returns. The one left belongs to pin 7, which plugin_exit has to release.
	EXPECT_EQ(ugpio_double::live_handles(), 1);
	plugin_exit();
	EXPECT_EQ(ugpio_double::live_handles(), 0);
}

// Everything a start leaves that a host or a later start can see.
struct StartResult {
	int result;
	int hw_class, sw_class;
	double received, requested;
	// fds is the total for the process, so a stream that a second start opened without closing the
	// first one would make two results differ.
	int counter, pins, live_pins, fds;
	std::vector<double> handed;
	std::vector<test::LogLine> log;
	std::string class_path, status_string;
	std::vector<std::string> table;
	// The default comparison takes in each member, including ones added later. Doubles are
	// compared exactly, which suits two starts that do the same arithmetic.
	bool operator==(const StartResult &) const = default;
};

// gtest finds this function through the type's namespace and uses it in failure messages. Logs,
// budgets and tables are shown only as counts, so two results can print alike and still be
// unequal.
void PrintTo(const StartResult &r, std::ostream *out)
{
	*out << "result " << r.result << ", class " << r.hw_class << "/" << r.sw_class << ", "
	     << r.received << " of " << r.requested << " W, counter " << r.counter << ", pins "
	     << r.pins << " (" << r.live_pins << " live), " << r.fds << " fds, " << r.log.size()
	     << " log lines, " << r.handed.size() << " budgets, " << r.table.size()
	     << " table entries";
}

class SecondInit : public Lifecycle {
protected:
	void SetUp() override
	{
		Lifecycle::SetUp();
		// The store as an earlier start left it: preparing it logs nothing.
		std::filesystem::create_directory(dir_.file("persistent"));
		// Without this file the first start would log its creation and the second would not, and
		// the two logs could not be equal.
		dir_.write("persistent/negotiation_log", "");
		const int levels[] = {1, 0, 1, 0};  // class 4
		for (int i = 0; i < 4; ++i)
			ugpio_double::number(20 + i).level = levels[i];
		// The class attribute says 1 while the pins give 4, so a hardware class of 4 also shows
		// that the pins win.
		body_ = "pse_pin_1=20\npse_pin_2=21\npse_pin_3=22\npse_pin_4=23\n"
			"idle_power=5\nRequestedPower=25.5\n"
			"CameraPowerAllowedPath=" + dir_.write("allowed", "") + "\n"
			"PowerClassPath=" + dir_.write("class", "1") + "\n"
			"TooLittlePower0=20;short\nTooLittlePower1=30;shorter\n";
		// Taken once the files are written and before any start, as the level to which the
		// descriptor count must return.
		fds_before_ = test::open_fd_count();
	}

	StartResult start(const std::string &body)
	{
		test::clear_log();
		HostRecorder::reset();
		StartResult r{};
		r.result = init(body);
		r.hw_class = get_hw_poe_class();
		r.sw_class = get_sw_poe_class();
		r.received = get_received_power();
		r.requested = get_requested_power();
		r.counter = get_negotiation_counter();
		r.pins = handle_gpio_get_pin_count();
		r.live_pins = ugpio_double::live_handles();
		r.fds = test::open_fd_count();
		r.handed = HostRecorder::extra_power;
		r.log = test::captured_log();
		r.class_path = g_state.plugin.power_class_path ? g_state.plugin.power_class_path : "(null)";
		r.status_string = get_power_status_string();
		for (char **text = g_state.status.too_little_power_table; text && *text; ++text)
			r.table.push_back(*text);
		return r;
	}

	std::string body_;
	int fds_before_ = 0;
};

// The checks on the first start make sure the comparison is not between two equally failed or
// empty ones. Since fds must match as well, the second start has to close the first one's streams
// before it opens its own.
TEST_F(SecondInit, StartsAsTheFirstAndLeaksNothing)
{
	const StartResult first = start(body_);
	ASSERT_EQ(first.result, 1);
	ASSERT_EQ(first.hw_class, 4);
	ASSERT_EQ(first.pins, 4);
	ASSERT_EQ(first.fds, fds_before_ + 2) << "the allowed-power and log streams";
	ASSERT_EQ(first.table.size(), 2u);

	const StartResult second = start(body_);
	EXPECT_EQ(second, first);

	plugin_exit();
	EXPECT_EQ(ugpio_double::live_handles(), 0);
	EXPECT_EQ(test::open_fd_count(), fds_before_);
}

TEST_F(SecondInit, AfterAFailedFirstStartsAsTheFirst)
{
	// The first stops at a bad idle power, with its pins, streams and
	// texts still held.
	ASSERT_EQ(init(body_ + "idle_power=0\n"), 0);
	ASSERT_EQ(handle_gpio_get_pin_count(), 4);

	const StartResult second = start(body_);
	plugin_exit();
	ASSERT_EQ(test::open_fd_count(), fds_before_);
	// The reference start, made after plugin_exit has released everything. The start made on top
	// of the failed one must look just like it.
	const StartResult alone = start(body_);
	EXPECT_EQ(second, alone);
	EXPECT_EQ(alone.result, 1);
	EXPECT_EQ(alone.pins, 4);
}

TEST_F(SecondInit, RefusedArgumentsReleaseNothing)
{
	ASSERT_EQ(start(body_).result, 1);
	EXPECT_EQ(plugin_init(nullptr, config(body_).c_str(), HostRecorder::set_extra_power,
			      HostRecorder::power_changed),
		  0);
	EXPECT_EQ(handle_gpio_get_pin_count(), 4);
	EXPECT_NE(g_state.budget.power_allowed_file, nullptr);
}

}  // namespace
