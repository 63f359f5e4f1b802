// The configuration step through plugin_init: keys, defaults, messages.
#include <cmath>

#include <gtest/gtest.h>

#include "frame/state.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

// Runs plugin_init inside the test process, so that results can be read straight from g_state as
// well as from the log and the pin double.
class Config : public test::PluginTest {
protected:
	// Several tests call this again between cases to return the state, the log and the pin double
	// to their starting point. Anything added here must therefore stand being run more than once
	// in a test.
	void SetUp() override
	{
		PluginTest::SetUp();
		// A class file that determines nothing: a start without pins or
		// attribute succeeds and leaves the class at -1.
		dir_.write("poeclass", "-1");
	}
	// Takes a path rather than a body, for a missing file or for one whose groups the test writes
	// itself.
	int init(const std::string &path)
	{
		return plugin_init(test::current_user_name().c_str(), path.c_str(),
				   HostRecorder::set_extra_power, HostRecorder::power_changed);
	}
	int init_with(const std::string &body) { return init(config(body)); }
	// Copies the null-terminated table. A missing table and an empty one both give an empty
	// vector, so tests that care about the difference check the pointer too.
	std::vector<std::string> table()
	{
		std::vector<std::string> out;
		for (char **p = g_state.too_little_power_table; p && *p; ++p)
			out.push_back(*p);
		return out;
	}
};

TEST_F(Config, EmptyGroupGivesEveryDefault)
{
	EXPECT_EQ(init_with(""), 1);
	EXPECT_EQ(handle_gpio_get_pin_count(), 0);
	EXPECT_EQ(g_state.use_lldp, 1);
	// -1.0 marks a request that was not configured.
	EXPECT_EQ(g_state.requested_power, -1.0);
	EXPECT_EQ(g_state.idle_power, 0.0);
	// The flag tells an absent idle_power from a configured one: the 0.0 above is no accepted
	// setting, since the key must be positive.
	EXPECT_EQ(g_state.idle_power_valid, 0);
	EXPECT_EQ(g_state.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.power_class_path, nullptr);
	EXPECT_EQ(g_state.too_little_power_table, nullptr);
}

// Each value differs from the default seen in the test above, so a key that was skipped would
// show.
TEST_F(Config, ReadsEveryKey)
{
	const std::string allowed = dir_.write("power_allowed", "13000");
	const std::string attribute = dir_.write("class", "4");
	EXPECT_EQ(init_with("UseLLDP=false\nRequestedPower=25.5\nidle_power=3.5\n"
			    "CameraPowerAllowedPath=" + allowed + "\n"
			    "PowerClassPath=" + attribute + "\n"
			    "TooLittlePower0=13;Class three\n"),
		  1);
	EXPECT_EQ(g_state.use_lldp, 0);
	EXPECT_EQ(g_state.requested_power, 25.5);
	EXPECT_EQ(g_state.idle_power, 3.5);
	EXPECT_EQ(g_state.idle_power_valid, 1);
	ASSERT_NE(g_state.power_allowed_file, nullptr);
	// Opening for "w+" truncates the file: the 13000 written above is gone once the configuration
	// has been read.
	EXPECT_EQ(test::read_file(allowed), "") << "opened with w+";
	EXPECT_STREQ(g_state.power_class_path, attribute.c_str());
	EXPECT_EQ(table(), (std::vector<std::string>{"13;Class three"}));
	// A class attribute makes the first start create the history.
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Created persistent log '" + dir_.file("persistent/negotiation_log") +
				   "' for user " + test::current_user_name()},
		       {7, "hw_poe_class from fs = 4"}}));
}

// Three ways to fail before any key is read: no file, text that does not parse, and a valid file
// without the poe group.
TEST_F(Config, LoadFailures)
{
	EXPECT_EQ(init(dir_.file("missing.conf")), 0);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].level, 3);
	// The rest of the message comes from the parser or the system, so just the prefix is fixed.
	EXPECT_TRUE(log[0].text.starts_with("Could not load settings: ")) << log[0].text;

	test::clear_log();
	// The second argument makes config() take the text as the whole file, so the unclosed header
	// stays as written.
	EXPECT_EQ(init(config("[poe\nbroken", true)), 0);
	EXPECT_TRUE(test::captured_log().at(0).text.starts_with("Could not load settings: "));

	test::clear_log();
	EXPECT_EQ(init(config("[other]\nUseLLDP=true\n", true)), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "No \"poe\" group in configuration file"}}));
}

// A value of the wrong type stops the start instead of falling back to the default. A number with
// trailing text, such as 25.5W, is refused as well.
TEST_F(Config, BadValuesFailWithTheirMessage)
{
	struct Case {
		const char *body;
		const char *message_start;
	};
	const Case cases[] = {
		{"UseLLDP=yes\n", "Failed to get UseLLDP: "},
		{"RequestedPower=25.5W\n", "Failed to get RequestedPower: "},
		{"idle_power=three\n", "Failed to get IdlePower: "},
	};
	for (const Case &c : cases) {
		// Starts afresh, so that the log holds one message for this case alone.
		SetUp();
		EXPECT_EQ(init_with(c.body), 0) << c.body;
		const Log log = test::captured_log();
		ASSERT_EQ(log.size(), 1u) << c.body;
		EXPECT_EQ(log[0].level, 3);
		EXPECT_TRUE(log[0].text.starts_with(c.message_start)) << log[0].text;
		EXPECT_GT(log[0].text.size(), std::string(c.message_start).size())
			<< "carries the reader's message";
	}
}

// nan parses as a number and is neither above nor below zero, so a check for "zero or less" alone
// would let it pass.
TEST_F(Config, IdlePowerMustBePositive)
{
	for (const auto &[value, shown] : std::vector<std::pair<std::string, std::string>>{
		     {"0", "0.00"}, {"-2.5", "-2.50"}, {"nan", "nan"}}) {
		SetUp();
		EXPECT_EQ(init_with("idle_power=" + value + "\n"), 0) << value;
		// The value is shown with two decimals: -2.5 appears as -2.50.
		EXPECT_EQ(test::captured_log(), (Log{{3, "Bad IdlePower value: " + shown}}));
		EXPECT_EQ(g_state.idle_power_valid, 0);
	}
}

// Keys are read in a fixed order and nothing is rolled back: pins, UseLLDP and RequestedPower come
// before idle_power, PowerClassPath after it.
TEST_F(Config, KeepsWhatWasReadBeforeAFailure)
{
	EXPECT_EQ(init_with("pse_pin_1=4\nUseLLDP=false\nRequestedPower=20\nidle_power=0\n"
			    "PowerClassPath=/never/read\n"),
		  0);
	EXPECT_EQ(handle_gpio_get_pin_count(), 1);
	EXPECT_EQ(g_state.use_lldp, 0);
	EXPECT_EQ(g_state.requested_power, 20.0);
	EXPECT_EQ(g_state.power_class_path, nullptr) << "keys after the failure are not read";
}

// Absent pin keys are skipped, so pse_pin_2 and pse_pin_4 become the first and second pin. A pin
// may be given by name as well as by number.
TEST_F(Config, PinsAreAddedInKeyOrderWithoutGaps)
{
	ugpio_double::number(17).level = 1;
	EXPECT_EQ(init_with("pse_pin_2=17\npse_pin_4=gpio_b\n"), 1);
	ASSERT_EQ(handle_gpio_get_pin_count(), 2);
	EXPECT_EQ(ugpio_double::calls()[0].pin, "17");
	// The index depends on how many library calls the first pin takes; a change in the pin setup
	// moves it.
	EXPECT_EQ(ugpio_double::calls()[3].pin, "gpio_b");
	// The first pin is the high bit: with level 1 on pin 17 and 0 on gpio_b, 1*2 + 0*1 = 2.
	EXPECT_EQ(handle_gpio_get_port(), 2) << "pse_pin_2 is the first pin";
}

// An empty pin name counts as a bad pin, not as an absent key. Two messages appear: one from the
// pin code with the reason, one from the configuration with the key.
TEST_F(Config, AnUnusablePinStopsTheConfiguration)
{
	EXPECT_EQ(init_with("pse_pin_1=\npse_pin_2=5\nUseLLDP=true\n"), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "GPIO pin '' does not seem to have a valid name/number I/O:1"},
		       {3, "Failed to setup gpio 'pse_pin_1':''"}}));
	EXPECT_TRUE(ugpio_double::calls().empty()) << "pse_pin_2 is not read";
	// An absent UseLLDP would give 1, so 0 shows that neither the key nor its default was applied.
	EXPECT_EQ(g_state.use_lldp, 0) << "UseLLDP is not read";

	SetUp();
	ugpio_double::number(6).fail_open = true;
	EXPECT_EQ(init_with("pse_pin_1=5\npse_pin_2=6\n"), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to do full open for gpio pin (6)"},
					     {3, "Failed to setup gpio 'pse_pin_2':'6'"}}));
	// Pin 5 was set up before pin 6 failed and stays open until plugin_exit; the failed pin leaves
	// no handle behind.
	EXPECT_EQ(handle_gpio_get_pin_count(), 1);
	EXPECT_EQ(ugpio_double::live_handles(), 1);
}

// An absent pin key passes silently, while one that is present but unreadable ends the start.
TEST_F(Config, UnreadablePinKey)
{
	// Invalid UTF-8 cannot be read as text: an error other than an absent key.
	EXPECT_EQ(init_with("pse_pin_3=\xff\xfe\n"), 0);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_TRUE(log[0].text.starts_with("Failed to get config key 'pse_pin_3' from config: "))
		<< log[0].text;
}

// Unlike a bad pin, a bad path costs just the feature behind it: the start still succeeds and the
// pointer stays null.
TEST_F(Config, PathKeysThatCannotBeUsed)
{
	EXPECT_EQ(init_with("CameraPowerAllowedPath=" + dir_.file("no/such/dir/attr") + "\n"), 1);
	EXPECT_EQ(g_state.power_allowed_file, nullptr);
	EXPECT_TRUE(test::captured_log().empty()) << "an unopenable path is silent";

	SetUp();
	// A hex escape takes in all hex digits that follow it, so the newline right after each one
	// also keeps the next key's letters out of it.
	EXPECT_EQ(init_with("CameraPowerAllowedPath=\xff\nPowerClassPath=\xfe\n"), 1);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_TRUE(log[0].text.starts_with(
		"Failed to get config '[poe]', 'CameraPowerAllowedPath' from config file: "));
	EXPECT_TRUE(log[1].text.starts_with(
		"Failed to get config '[poe]', 'PowerClassPath' from config file: "));
	EXPECT_EQ(g_state.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.power_class_path, nullptr);
}

// Reading goes up from index 0 and stops at the first missing index. A malformed entry is logged
// and left out without ending the list, and semicolons after the first belong to the text.
TEST_F(Config, TooLittlePowerList)
{
	struct Case {
		const char *body;
		// Separate from the contents, because malformed entries alone still leave a table, though
		// an empty one, whereas a missing index 0 leaves none.
		bool table_expected;
		std::vector<std::string> table;
		Log log;
	};
	const std::string format =
		"Format of TooLittlePower<ix> string = \"<max_power>;<error_string>\" received ";
	const Case cases[] = {
		{"TooLittlePower1=13;no index 0\n", false, {}, {}},
		{"TooLittlePower0=13;a\nTooLittlePower1=nosemicolon\nTooLittlePower2=25.5;c;d\n"
		 "TooLittlePower4=after a gap\n",
		 true,
		 {"13;a", "25.5;c;d"},
		 {{3, format + "TooLittlePower1 = nosemicolon!"}}},
		{"TooLittlePower0=x\nTooLittlePower1=y\n",
		 true,
		 {},
		 {{3, format + "TooLittlePower0 = x!"}, {3, format + "TooLittlePower1 = y!"}}},
	};
	for (const Case &c : cases) {
		SetUp();
		EXPECT_EQ(init_with(c.body), 1) << c.body;
		EXPECT_EQ(g_state.too_little_power_table != nullptr, c.table_expected) << c.body;
		EXPECT_EQ(table(), c.table) << c.body;
		EXPECT_EQ(test::captured_log(), c.log) << c.body;
	}
}

// The junk value would fail the start if it were read, as yes does in
// BadValuesFailWithTheirMessage. 0 is accepted as false.
TEST_F(Config, OtherGroupsAreIgnored)
{
	EXPECT_EQ(init(config("[net]\nUseLLDP=junk\n[poe]\nUseLLDP=0\n", true)), 1);
	EXPECT_EQ(g_state.use_lldp, 0);
}

}  // namespace
