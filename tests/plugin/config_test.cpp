// The configuration step through plugin_init: keys, defaults, messages.
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp_setting.h"
#include "named_case.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;

using test::PrintTo;

using test::case_name;

class Config : public test::PluginTest {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		// A class file that determines nothing: a start without pins or
		// attribute succeeds and leaves the class at -1.
		dir_.write("poeclass", "-1");
	}
	int init(const std::string &path)
	{
		return plugin_init(test::current_user_name().c_str(), path.c_str(),
				   HostRecorder::set_extra_power, HostRecorder::power_changed);
	}
	int init_with(const std::string &body) { return init(config(body)); }
	std::vector<std::string> table()
	{
		std::vector<std::string> out;
		for (char **p = g_state.status.too_little_power_table; p && *p; ++p)
			out.push_back(*p);
		return out;
	}
};

TEST_F(Config, EmptyGroupGivesEveryDefault)
{
	EXPECT_EQ(init_with(""), 1);
	EXPECT_EQ(handle_gpio_get_pin_count(), 0);
	EXPECT_EQ(g_state.lldp.use_lldp, 1);
	EXPECT_EQ(g_state.answers.requested_power, -1.0);
	EXPECT_EQ(g_state.budget.idle_power, 0.0);
	EXPECT_EQ(g_state.budget.idle_power_valid, 0);
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.plugin.power_class_path, nullptr);
	EXPECT_EQ(g_state.status.too_little_power_table, nullptr);
}

TEST_F(Config, ReadsEveryKey)
{
	const std::string allowed = dir_.write("power_allowed", "13000");
	const std::string attribute = dir_.write("class", "4");
	EXPECT_EQ(init_with("UseLLDP=false\nRequestedPower=25.5\nidle_power=3.5\n"
			    "CameraPowerAllowedPath=" + allowed + "\n"
			    "PowerClassPath=" + attribute + "\n"
			    "TooLittlePower0=13;Class three\n"),
		  1);
	EXPECT_EQ(g_state.lldp.use_lldp, 0);
	EXPECT_EQ(g_state.answers.requested_power, 25.5);
	EXPECT_EQ(g_state.budget.idle_power, 3.5);
	EXPECT_EQ(g_state.budget.idle_power_valid, 1);
	ASSERT_NE(g_state.budget.power_allowed_file, nullptr);
	EXPECT_EQ(test::read_file(allowed), "") << "opened with w+";
	EXPECT_STREQ(g_state.plugin.power_class_path, attribute.c_str());
	EXPECT_EQ(table(), (std::vector<std::string>{"13;Class three"}));
	// A class attribute makes the first start create the history.
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Created persistent log '" + dir_.file("persistent/negotiation_log") +
				   "' for user " + test::current_user_name()},
		       {7, "hw_poe_class from fs = 4"}}));
}

// A file that cannot be used as the configuration: the start fails with
// one error line.
struct LoadCase {
	const char *name;
	const char *content;  // null: no such file
	const char *message;  // the whole line, or its start before the reader's message
	// True when the logged line goes on with text from the key file reader. The test leaves that
	// wording open and checks just the start of the line and that something follows it.
	bool reader_message;
};

class LoadFailure : public Config, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFailure, FailsWithItsMessage)
{
	const LoadCase &c = GetParam();
	// Null content selects a path that was never written. Other content goes into the file as it
	// stands, which is what lets a case leave out the poe group.
	EXPECT_EQ(init(c.content ? config(c.content, true) : dir_.file("missing.conf")), 0);
	const Log log = test::captured_log();
	// Stops the test here if the log is empty, since the checks below index its first line.
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].level, 3);
	if (c.reader_message) {
		EXPECT_TRUE(log[0].text.starts_with(c.message)) << log[0].text;
		EXPECT_GT(log[0].text.size(), std::string(c.message).size())
			<< "carries the reader's message";
	} else {
		EXPECT_EQ(log[0].text, c.message);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Files, LoadFailure,
	::testing::Values(LoadCase{"Missing", nullptr, "Could not load settings: ", true},
			  LoadCase{"NotAKeyFile", "[poe\nbroken", "Could not load settings: ", true},
			  LoadCase{"NoPoeGroup", "[other]\nUseLLDP=true\n",
				   "No \"poe\" group in configuration file", false}),
	case_name);

// The message does not always spell the key as the file does: a bad idle_power is reported as
// IdlePower.
struct BadValueCase {
	const char *name;
	const char *body;
	const char *message_start;
};

class BadValue : public Config, public ::testing::WithParamInterface<BadValueCase> {};

// Each value has the wrong form for its key: yes is not a key file boolean, 25.5W has a trailing
// letter and three is not a number. The first bad key ends the start, so exactly one line is
// logged.
TEST_P(BadValue, FailsWithItsMessage)
{
	const BadValueCase &c = GetParam();
	EXPECT_EQ(init_with(c.body), 0);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].level, 3);
	EXPECT_TRUE(log[0].text.starts_with(c.message_start)) << log[0].text;
	EXPECT_GT(log[0].text.size(), std::string(c.message_start).size())
		<< "carries the reader's message";
}

INSTANTIATE_TEST_SUITE_P(
	Keys, BadValue,
	::testing::Values(
		BadValueCase{"UseLLDP", "UseLLDP=yes\n", "Failed to get UseLLDP: "},
		BadValueCase{"RequestedPower", "RequestedPower=25.5W\n", "Failed to get RequestedPower: "},
		BadValueCase{"IdlePower", "idle_power=three\n", "Failed to get IdlePower: "}),
	case_name);

struct IdlePowerCase {
	const char *name;
	const char *value;
	// The value as the log prints it, with two decimals: -2.5 becomes -2.50, while nan stays nan.
	const char *shown;
};

class IdlePower : public Config, public ::testing::WithParamInterface<IdlePowerCase> {};

TEST_P(IdlePower, MustBePositive)
{
	const IdlePowerCase &c = GetParam();
	EXPECT_EQ(init_with(std::string("idle_power=") + c.value + "\n"), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, std::string("Bad IdlePower value: ") + c.shown}}));
	EXPECT_EQ(g_state.budget.idle_power_valid, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, IdlePower,
			 ::testing::Values(IdlePowerCase{"Zero", "0", "0.00"},
					   IdlePowerCase{"Negative", "-2.5", "-2.50"},
					   IdlePowerCase{"NotANumber", "nan", "nan"}),
			 case_name);

TEST_F(Config, KeepsWhatWasReadBeforeAFailure)
{
	EXPECT_EQ(init_with("pse_pin_1=4\nUseLLDP=false\nRequestedPower=20\nidle_power=0\n"
			    "PowerClassPath=/never/read\n"),
		  0);
	EXPECT_EQ(handle_gpio_get_pin_count(), 1);
	EXPECT_EQ(g_state.lldp.use_lldp, 0);
	EXPECT_EQ(g_state.answers.requested_power, 20.0);
	EXPECT_EQ(g_state.plugin.power_class_path, nullptr) << "keys after the failure are not read";
}

// The absent pse_pin_1 and pse_pin_3 are skipped and leave no empty slots, so pse_pin_2 becomes
// the first pin and pse_pin_4 the second. Pin 17 is the one set to 1, so the port value checked at
// the end depends on its position. A pin may be given by number or by name.
TEST_F(Config, PinsAreAddedInKeyOrderWithoutGaps)
{
	ugpio_double::number(17).level = 1;
	EXPECT_EQ(init_with("pse_pin_2=17\npse_pin_4=gpio_b\n"), 1);
	ASSERT_EQ(handle_gpio_get_pin_count(), 2);
	EXPECT_EQ(ugpio_double::calls()[0].pin, "17");
	// Relies on the first pin taking no more than three recorded calls, so that index 3 already
	// belongs to the second.
	EXPECT_EQ(ugpio_double::calls()[3].pin, "gpio_b");
	EXPECT_EQ(handle_gpio_get_port(), 2) << "pse_pin_2 is the first pin";
}

TEST_F(Config, AnInvalidPinStopsTheConfiguration)
{
	EXPECT_EQ(init_with("pse_pin_1=\npse_pin_2=5\nUseLLDP=true\n"), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "GPIO pin '' does not seem to have a valid name/number I/O:1"},
		       {3, "Failed to setup gpio 'pse_pin_1':''"}}));
	EXPECT_TRUE(ugpio_double::calls().empty()) << "pse_pin_2 is not read";
	EXPECT_EQ(g_state.lldp.use_lldp, 0) << "UseLLDP is not read";
}

// Pin 5 is opened before pin 6 fails, and it stays held after the failed start. Releasing it is
// left to plugin_exit.
TEST_F(Config, APinThatCannotBeOpenedStopsTheConfiguration)
{
	ugpio_double::number(6).fail_open = true;
	EXPECT_EQ(init_with("pse_pin_1=5\npse_pin_2=6\n"), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to do full open for gpio pin (6)"},
					     {3, "Failed to setup gpio 'pse_pin_2':'6'"}}));
	EXPECT_EQ(handle_gpio_get_pin_count(), 1);
	EXPECT_EQ(ugpio_double::live_handles(), 1);
}

TEST_F(Config, UnreadablePinKey)
{
	// Invalid UTF-8 cannot be read as text: an error other than an absent key.
	EXPECT_EQ(init_with("pse_pin_3=\xff\xfe\n"), 0);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_TRUE(log[0].text.starts_with("Failed to get config key 'pse_pin_3' from config: "))
		<< log[0].text;
}

TEST_F(Config, AnAllowedPowerPathThatCannotBeOpenedIsSilent)
{
	EXPECT_EQ(init_with("CameraPowerAllowedPath=" + dir_.file("no/such/dir/attr") + "\n"), 1);
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr);
	EXPECT_TRUE(test::captured_log().empty()) << "an unopenable path is silent";
}

TEST_F(Config, UnreadablePathKeys)
{
	EXPECT_EQ(init_with("CameraPowerAllowedPath=\xff\nPowerClassPath=\xfe\n"), 1);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_TRUE(log[0].text.starts_with(
		"Failed to get config '[poe]', 'CameraPowerAllowedPath' from config file: "));
	EXPECT_TRUE(log[1].text.starts_with(
		"Failed to get config '[poe]', 'PowerClassPath' from config file: "));
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.plugin.power_class_path, nullptr);
}

// Each case appends the key, an equals sign, the value and an exclamation mark, as in
// "TooLittlePower1 = nosemicolon!".
const std::string kFormat =
	"Format of TooLittlePower<ix> string = \"<max_power>;<error_string>\" received ";

struct TooLittlePowerCase {
	const char *name;
	const char *body;
	// Tells a table that was never made from one that was made but holds no entries, which table()
	// cannot do.
	bool table_expected;
	std::vector<std::string> table;
	Log log;
};

class TooLittlePower : public Config, public ::testing::WithParamInterface<TooLittlePowerCase> {};

TEST_P(TooLittlePower, List)
{
	const TooLittlePowerCase &c = GetParam();
	EXPECT_EQ(init_with(c.body), 1);
	EXPECT_EQ(g_state.status.too_little_power_table != nullptr, c.table_expected);
	EXPECT_EQ(table(), c.table);
	EXPECT_EQ(test::captured_log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
	Lists, TooLittlePower,
	::testing::Values(
		TooLittlePowerCase{"WithoutIndexZero", "TooLittlePower1=13;no index 0\n", false, {}, {}},
		TooLittlePowerCase{
			"MalformedSkippedUntilAGap",
			"TooLittlePower0=13;a\nTooLittlePower1=nosemicolon\nTooLittlePower2=25.5;c;d\n"
			"TooLittlePower4=after a gap\n",
			true,
			{"13;a", "25.5;c;d"},
			{{3, kFormat + "TooLittlePower1 = nosemicolon!"}}},
		TooLittlePowerCase{"NoneWellFormed",
				   "TooLittlePower0=x\nTooLittlePower1=y\n",
				   true,
				   {},
				   {{3, kFormat + "TooLittlePower0 = x!"},
				    {3, kFormat + "TooLittlePower1 = y!"}}}),
	case_name);

TEST_F(Config, OtherGroupsAreIgnored)
{
	EXPECT_EQ(init(config("[net]\nUseLLDP=junk\n[poe]\nUseLLDP=0\n", true)), 1);
	EXPECT_EQ(g_state.lldp.use_lldp, 0);
}

// poe-host reads UseLLDP itself: it finds the value the plugin took, and
// nothing where plugin_init failed on the file.
TEST_F(Config, TheHostReadsUseLldpAsThePluginDoes)
{
	for (const char *text : {
		     "[poe]\n", "[poe]\nUseLLDP=false\n", "[poe]\nUseLLDP=true\n",
		     "[poe]\nUseLLDP=0\n", "[poe]\nUseLLDP=yes\n", "[poe]\nUseLLDP=\n",
		     "[net]\nUseLLDP=junk\n[poe]\nUseLLDP=0\n", "[poe]\n[net]\nUseLLDP=false\n",
		     "[net]\nUseLLDP=true\n", "no key file\n",
	     }) {
		const std::string path = config(text, true);
		const int started = init(path);
		const std::optional<bool> plugin =
			started ? std::optional<bool>(g_state.lldp.use_lldp != 0) : std::nullopt;
		EXPECT_EQ(host::config_uses_lldp(path.c_str()), plugin) << text;
		plugin_exit();
	}
}

}  // namespace
