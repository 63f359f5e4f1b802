// plugin_init's whole road as a host drives it: a build of the plugin whose
// fixed paths lie in a sandbox under the build tree, loaded with dlopen,
// reached only through its exported functions, with the stand-in GPIO
// library over a sysfs-like tree.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_recorder.h"
#include "plugin_loader.h"
#include "syslog_capture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

// The configurations in this file don't name the store or the class file, so kStore and kClassFile
// have to match the fixed paths built into the plugin. The pin directory reaches the plugin
// through the environment instead.
const fs::path kSandbox = POE_E2E_SANDBOX;
const fs::path kStore = kSandbox / "persistent";
const fs::path kClassFile = kSandbox / "poeclass";
const fs::path kGpio = kSandbox / "gpio";

// Loads the plugin anew for a test and unloads it afterwards, so a test works through p_ and
// through the files it lays out in the sandbox beforehand.
class PluginRoad : public ::testing::Test {
protected:
	// The order matters: the sandbox is emptied first so that no store or class file survives from
	// a broken run, the pin root is in the environment before the library is loaded, and the log
	// is cleared last so that a test sees just the messages of its own calls.
	void SetUp() override
	{
		fs::remove_all(kSandbox);
		fs::create_directories(kGpio);
		ASSERT_EQ(setenv("UGPIO_SYSFS_ROOT", kGpio.c_str(), 1), 0);
		test::fatal_glib_warnings();
		HostRecorder::reset();
		// Taken before dlopen, so a descriptor opened while loading and kept past plugin_exit also
		// shows as a leak.
		fds_before_ = test::open_fd_count();

		// RTLD_NOW makes an unresolved function fail here rather than in the middle of a test;
		// RTLD_LOCAL keeps the plugin's symbols from serving later loads, so the tests reach them
		// through the handle.
		handle_ = dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(handle_, nullptr) << dlerror();
		ASSERT_EQ(host::resolve_exports(handle_, &p_), "");
		test::clear_log();
	}

	void TearDown() override
	{
		// googletest runs TearDown even after a fatal failure in SetUp, and the handle is then
		// null if the load was not reached or did not succeed.
		if (handle_) {
			EXPECT_EQ(dlclose(handle_), 0);
		}
		unsetenv("UGPIO_SYSFS_ROOT");
		fs::remove_all(kSandbox);
	}

	// Creates missing parent directories and hands the path back, so that a call can stand inside
	// a configuration string.
	static std::string write(const fs::path &path, const std::string &content)
	{
		fs::create_directories(path.parent_path());
		test::write_file(path.string(), content);
		return path.string();
	}

	// An exported pin as sysfs shows it.
	static void gpio(int number, int level)
	{
		// The level carries a newline, as sysfs gives it. The direction starts empty, so finding
		// "in" there later proves that the plugin wrote it.
		const fs::path dir = kGpio / ("gpio" + std::to_string(number));
		write(dir / "value", std::to_string(level) + "\n");
		write(dir / "direction", "");
	}

	// The body goes under the [poe] header. The result is plugin_init's own: 1 for a start that
	// succeeded, 0 for one that failed. Both strings passed in live just as long as this call.
	int init(const std::string &body)
	{
		const std::string path = write(kSandbox / "plugin.conf", "[poe]\n" + body);
		return p_.plugin_init(test::current_user_name().c_str(), path.c_str(),
				      HostRecorder::set_extra_power, HostRecorder::power_changed);
	}

	// plugin_exit releases every pin, stream and table: no descriptor stays.
	void exit_and_check_release()
	{
		p_.plugin_exit();
		EXPECT_EQ(p_.handle_gpio_get_pin_count(), 0);
		EXPECT_EQ(test::open_fd_count(), fds_before_);
		// Read between the two exits: the first must leave the class readable, and the second must
		// not alter it.
		const int hw = p_.get_hw_poe_class();
		p_.plugin_exit();
		EXPECT_EQ(p_.get_hw_poe_class(), hw) << "the classes answer after exit";
	}

	static std::vector<std::string> entries()
	{
		return test::split_lines(test::read_file((kStore / "negotiation_log").string()));
	}

	// The debug message (syslog level 7) expected when a start has to create the log. Tests that
	// put a log in place beforehand expect no such message.
	static std::string created_store()
	{
		return "Created persistent log '" + (kStore / "negotiation_log").string() +
		       "' for user " + test::current_user_name();
	}

	void *handle_ = nullptr;
	// Function pointers into the loaded library, valid until TearDown closes the handle.
	host::PluginApi p_;
	int fds_before_ = 0;
};

// With no pins and no attribute configured, the class comes from the fixed class file.
TEST_F(PluginRoad, ClassFileOnly)
{
	write(kClassFile, "3\n");
	EXPECT_EQ(init("UseLLDP=false\nidle_power=5\n"
		       "TooLittlePower0=6;Too little for the heater\n"),
		  1);
	// Class 3 gives 13.0 W, and 13.0 - 5 idle leaves 8.0 for the host.
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{8.0}));
	EXPECT_EQ(p_.get_hw_poe_class(), 3);
	EXPECT_EQ(p_.get_current_poe_class(), 3);
	EXPECT_EQ(p_.get_received_power(), 13.0);
	// Without a RequestedPower key the request equals the class power, so status is 0 and the
	// configured text stays unused.
	EXPECT_EQ(p_.get_requested_power(), 13.0);
	EXPECT_EQ(p_.get_power_status(), 0);
	EXPECT_STREQ(p_.get_power_status_string(), "");
	EXPECT_EQ(p_.get_negotiation_counter(), 0);
	EXPECT_FALSE(fs::exists(kStore)) << "a class file device keeps no history";
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	exit_and_check_release();
}

// PowerClassPath alone decides the class here: there are no pins and no class file, and a missing
// class file would make a start that needs it fail.
TEST_F(PluginRoad, AttributeOnly)
{
	const std::string attribute = write(kSandbox / "sys/poe/class", "4\n");
	EXPECT_EQ(init("RequestedPower=51\nidle_power=5\nPowerClassPath=" + attribute + "\n"
		       "TooLittlePower0=25;Class four: no zoom\n"),
		  1);
	// Class 4 gives 25.5 W, less 5 W idle.
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{20.5}));
	EXPECT_EQ(p_.get_hw_poe_class(), 4);
	EXPECT_EQ(p_.get_received_power(), 25.5);
	EXPECT_EQ(p_.get_requested_power(), 51.0);
	// 25.5 W received falls short of the 51 W requested. That shortfall brings out the text; in
	// OnePin, where the request is met, a similar entry yields an empty string.
	EXPECT_EQ(p_.get_power_status(), 1);
	EXPECT_STREQ(p_.get_power_status_string(), "Class four: no zoom");
	EXPECT_EQ(p_.get_negotiation_counter(), 0);
	EXPECT_TRUE(fs::exists(kStore / "negotiation_log")) << "the attribute prepares the store";
	// The order is part of the expectation: the store is created before the class is read from the
	// attribute.
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, created_store()}, {7, "hw_poe_class from fs = 4"}}));
	exit_and_check_release();
}

TEST_F(PluginRoad, FourPins)
{
	// The first pin weighs most: 1*8 + 0*4 + 1*2 + 1*1 = 11. Swapping levels between pins changes
	// the class.
	const int levels[] = {1, 0, 1, 1};  // 11: class 3
	for (int i = 0; i < 4; ++i)
		gpio(40 + i, levels[i]);
	// A regular file is emptied by the configuration's "w+", so there is
	// nothing to read back: the decoded power stands.
	const std::string allowed = write(kSandbox / "allowed", "30000");
	EXPECT_EQ(init("pse_pin_1=40\npse_pin_2=41\npse_pin_3=42\npse_pin_4=43\n"
		       "UseLLDP=false\nidle_power=4.5\nCameraPowerAllowedPath=" + allowed + "\n"),
		  1);
	EXPECT_EQ(p_.handle_gpio_get_pin_count(), 4);
	EXPECT_EQ(p_.get_hw_poe_class(), 3);
	EXPECT_EQ(p_.get_received_power(), 13.0);
	// No RequestedPower is given: four pins imply a request of 51.0 W, whereas the single-pin
	// tests expect 25.5 W.
	EXPECT_EQ(p_.get_requested_power(), 51.0);
	EXPECT_EQ(p_.get_power_status(), 2);
	// 13.0 W less 4.5 W idle.
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{8.5}));
	EXPECT_EQ(p_.get_negotiation_counter(), 1) << "a class 3 device without LLDP is recorded";
	const auto lines = entries();
	ASSERT_EQ(lines.size(), 1u);
	// rfind with position 0 tests for a prefix. What follows the second tab is the time of the
	// entry, which differs from run to run.
	EXPECT_EQ(lines[0].rfind("HW\t13.0\t", 0), 0u) << lines[0];
	// Levels are syslog's: 3 is an error, 4 a warning, 7 debug. The failed read of the allowed
	// power is logged but does not stop the start.
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, created_store()},
		       {3, "read_power_allowed Failed to read power value"},
		       {4, "Requested 51.0 W, Received 13.0 W, Negotiation type: HW"}}));
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(test::read_file((kGpio / ("gpio" + std::to_string(40 + i)) / "direction")
						  .string()),
			  "in") << "configured as input";
	exit_and_check_release();
}

// One pin is enough, and it need not be pse_pin_1.
TEST_F(PluginRoad, OnePin)
{
	gpio(7, 0);  // class 4
	// An existing log with one entry: the counter of 1 below comes from this line, so the start
	// itself has added nothing.
	write(kStore / "negotiation_log", "HW\t-1.0\tMon Jan  1 00:00:00 2024\n");
	EXPECT_EQ(init("pse_pin_2=7\nidle_power=5\nTooLittlePower0=20;short\n"), 1);
	EXPECT_EQ(p_.get_hw_poe_class(), 4);
	EXPECT_EQ(p_.get_received_power(), 25.5);
	EXPECT_EQ(p_.get_requested_power(), 25.5);
	EXPECT_EQ(p_.get_power_status(), 0);
	EXPECT_STREQ(p_.get_power_status_string(), "");
	EXPECT_EQ(p_.get_negotiation_counter(), 1) << "the history of an earlier start";
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{20.5}));
	EXPECT_TRUE(test::captured_log().empty());
	exit_and_check_release();
}

// A failed detection still counts as a successful start: plugin_init returns 1, the class and
// power stay at -1, and the host's power callback is not called.
TEST_F(PluginRoad, OnePinThatReadsNothingIsRecorded)
{
	gpio(7, 0);
	// Overwrites the level that gpio() has just written.
	write(kGpio / "gpio7/value", "");  // the library reports -1
	EXPECT_EQ(init("pse_pin_1=7\nidle_power=5\n"), 1);
	EXPECT_EQ(p_.get_hw_poe_class(), -1);
	EXPECT_EQ(p_.get_received_power(), -1.0);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(p_.get_negotiation_counter(), 1);
	// The order shows the path: the detection fails, the failure is recorded in the history with
	// -1.0 W, and then the missing class is reported.
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, created_store()},
		       {4, "PoE detection failed for one pin detection -1\n"},
		       {4, "Requested 25.5 W, Received -1.0 W, Negotiation type: HW"},
		       {3, "Failed to read PoE class from sysfs or gpio pins"}}));
	exit_and_check_release();
}

// One bad pin spoils the whole reading, even though the other three are readable.
TEST_F(PluginRoad, FourPinsWithAnUnreadablePinAreRecorded)
{
	// Levels 1, 1, unreadable, 0: were the library's -1 added in, the sum
	// would be 10, the pattern of class 4.
	const int levels[] = {1, 1, 0, 0};
	for (int i = 0; i < 4; ++i)
		gpio(50 + i, levels[i]);
	// Replaces the third pin's level with text that is no number. With weights 8, 4, 2 and 1, a -1
	// here would give 8 + 4 - 2 + 0 = 10.
	write(kGpio / "gpio52/value", "?\n");
	EXPECT_EQ(init("pse_pin_1=50\npse_pin_2=51\npse_pin_3=52\npse_pin_4=53\n"
		       "UseLLDP=false\nidle_power=4.5\n"),
		  1);
	EXPECT_EQ(p_.handle_gpio_get_pin_count(), 4);
	EXPECT_EQ(p_.get_hw_poe_class(), -1);
	EXPECT_EQ(p_.get_received_power(), -1.0);
	EXPECT_EQ(p_.get_requested_power(), 51.0);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(p_.get_negotiation_counter(), 1);
	const auto lines = entries();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].rfind("HW\t-1.0\t", 0), 0u) << lines[0];
	// The warning prints the failed reading in hexadecimal, so -1 appears as ffffffff.
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, created_store()},
		       {4, "PoE detection failed for four pin detection: ffffffff"},
		       {4, "Requested 51.0 W, Received -1.0 W, Negotiation type: HW"},
		       {3, "Failed to read PoE class from sysfs or gpio pins"}}));
	exit_and_check_release();
}

// A host that starts the plugin twice without plugin_exit: the second start
// finds the pins free again, and the first one's streams and handles do not
// stay open behind it.
TEST_F(PluginRoad, ASecondInitStartsAsTheFirst)
{
	const int levels[] = {0, 0, 1, 1};  // 3: class 4
	for (int i = 0; i < 4; ++i)
		gpio(60 + i, levels[i]);
	// An empty log already in place keeps the creation message out of both starts, so one expected
	// log serves for both.
	write(kStore / "negotiation_log", "");
	const std::string body = "pse_pin_1=60\npse_pin_2=61\npse_pin_3=62\npse_pin_4=63\n"
				 "idle_power=5\nRequestedPower=51\nCameraPowerAllowedPath=" +
				 write(kSandbox / "allowed", "") + "\nPowerClassPath=" +
				 write(kSandbox / "sys/poe/class", "0") +
				 "\nTooLittlePower0=25;Class four\n";
	// The attribute holds 0, which is no known class, so its error comes first and the class is
	// then taken from the pins.
	const Log log = {{3, "Error unknown hw_poe_class from sysfs = 0"},
			 {3, "read_power_allowed Failed to read power value"}};

	for (int start = 1; start <= 2; ++start) {
		// Messages and callback values pile up across calls. Without clearing them, the second
		// start would be compared with the results of both.
		test::clear_log();
		HostRecorder::extra_power.clear();
		EXPECT_EQ(init(body), 1) << "start " << start;
		EXPECT_EQ(p_.handle_gpio_get_pin_count(), 4) << "start " << start;
		EXPECT_EQ(p_.get_hw_poe_class(), 4) << "start " << start;
		EXPECT_EQ(p_.get_received_power(), 25.5) << "start " << start;
		EXPECT_STREQ(p_.get_power_status_string(), "Class four") << "start " << start;
		EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{20.5})) << "start " << start;
		EXPECT_EQ(test::captured_log(), log) << "start " << start;
		// Four pin values, the allowed-power stream and the log stream.
		EXPECT_EQ(test::open_fd_count(), fds_before_ + 6) << "start " << start;
	}
	exit_and_check_release();
}

// Without pins, attribute or class file there is nothing to determine a class from, and the start
// fails.
TEST_F(PluginRoad, MissingClassFile)
{
	const std::string allowed = write(kSandbox / "allowed", "");
	EXPECT_EQ(init("idle_power=5\nCameraPowerAllowedPath=" + allowed + "\n"), 0);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(p_.get_hw_poe_class(), -1);
	EXPECT_EQ(p_.get_received_power(), -1.0);
	EXPECT_EQ(p_.get_negotiation_counter(), 0);
	EXPECT_FALSE(fs::exists(kStore));
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Failed to open '" + kClassFile.string() +
				   "' file: No such file or directory"},
		       {3, "Failed to read poeclass from file"}}));
	// The one extra descriptor is the allowed-power stream, opened while the configuration was
	// read, before the class file was tried.
	EXPECT_EQ(test::open_fd_count(), fds_before_ + 1) << "the stream stays for plugin_exit";
	exit_and_check_release();
}

// Pins are set up before idle_power is checked, so a failed start can leave a pin open. No class
// has been read by then.
TEST_F(PluginRoad, BadConfiguration)
{
	gpio(3, 1);
	EXPECT_EQ(init("pse_pin_1=3\nidle_power=0\n"), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Bad IdlePower value: 0.00"}}));
	EXPECT_EQ(p_.handle_gpio_get_pin_count(), 1) << "the pin stays for plugin_exit";
	EXPECT_EQ(p_.get_hw_poe_class(), -1);
	EXPECT_EQ(p_.get_received_power(), -1.0);
	EXPECT_FALSE(fs::exists(kStore)) << "no store before a sound configuration";
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	exit_and_check_release();
}

// A host callback that returns 0 makes the whole start fail.
TEST_F(PluginRoad, RefusingCallback)
{
	write(kClassFile, "2");
	HostRecorder::extra_power_result = 0;
	EXPECT_EQ(init("idle_power=10\nTooLittlePower0=1;Not enough power\n"), 0);
	// Class 2 gives 6.5 W, and 6.5 - 10 would be -3.5: the host is offered 0.0, not a negative
	// power.
	EXPECT_EQ(HostRecorder::extra_power, (std::vector<double>{0.0}));
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to set extra power"}}));
	// The class and power were stored before the callback ran, and the failure does not take them
	// back.
	EXPECT_EQ(p_.get_hw_poe_class(), 2);
	EXPECT_EQ(p_.get_received_power(), 6.5);
	EXPECT_EQ(p_.get_requested_power(), 6.5);
	EXPECT_EQ(p_.get_power_status(), 0);
	exit_and_check_release();
}

}  // namespace
