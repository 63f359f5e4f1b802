// The start-up road from the configuration to the first budget, with the
// scripted GPIO double: attribute, pins, class file, class 3 check, "HW"
// entries and the host's extra power.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detection/hw_class.h"
#include "core/state.h"
#include "named_case.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"
#include "ugpio_double.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::LogLine;
using Log = std::vector<LogLine>;
using Handed = std::vector<double>;

using test::PrintTo;

using test::case_name;

// Runs plugin_init on small configurations and checks what the start-up leaves behind: the answers
// in g_state, the budgets given to HostRecorder, the captured log and the stored entries. The Road
// fixture supplies the paths, the configuration text for the pins and the call itself; most groups
// derive from it and add a table of cases. Files, store and pin levels must be in place before
// init(), because detection runs inside that call. The allowed-power tests instead fill g_state by
// hand and call the detection directly. Throughout, -1 and -1.0 stand for a class or power that is
// not known.
const LogLine kNoClass{3, "Failed to read PoE class from sysfs or gpio pins"};
const LogLine kNoPins{3, "No detection pins configured"};

// The "HW" entries' messages: requested, then received power.
const LogLine kEntry25NoClass{4, "Requested 25.5 W, Received -1.0 W, Negotiation type: HW"};
// Class 3 has a received power, so its entry shows 13.0 W, while the entry of a failed detection
// shows -1.0 W. The requested value is the configured one or the default of the pin table used.
const LogLine kEntry25Class3{4, "Requested 25.5 W, Received 13.0 W, Negotiation type: HW"};
const LogLine kEntry51NoClass{4, "Requested 51.0 W, Received -1.0 W, Negotiation type: HW"};
const LogLine kEntry51Class3{4, "Requested 51.0 W, Received 13.0 W, Negotiation type: HW"};

class Road : public test::PluginTest {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();  // points the store and the class file here
		// These are paths and nothing is created yet, so a test can leave the store or the class
		// file missing, or put something else in its place.
		store_ = dir_.file("persistent");
		class_file_ = dir_.file("poeclass");
	}

	// The store as an earlier start left it, so that preparing it logs nothing.
	void existing_store()
	{
		// Must run before init(). Tests that compare the whole log need it, as does the check that
		// entries() is empty on a store that exists.
		std::filesystem::create_directory(store_);
		dir_.write("persistent/negotiation_log", "");
	}

	// Adds pins 20, 21, ... at these levels to the configuration.
	static std::string pins(const std::vector<int> &levels)
	{
		std::string keys;
		int index = 0;
		for (const int level : levels) {
			// The level is scripted on the double under the same number that goes into the
			// configuration. Levels {1, 0} set pins 20 and 21 and return the lines pse_pin_1=20
			// and pse_pin_2=21. Each line ends in a newline, so callers can append further keys.
			ugpio_double::number(20 + index).level = level;
			keys += "pse_pin_" + std::to_string(index + 1) + "=" +
				std::to_string(20 + index) + "\n";
			++index;
		}
		return keys;
	}

	// Writes the body as the configuration and starts the plugin with the recording callbacks. The
	// result is plugin_init's own: 1 when the plugin started, which includes starts where no class
	// was found, and 0 when the start failed.
	int init(const std::string &body)
	{
		return plugin_init(test::current_user_name().c_str(), config(body).c_str(),
				   HostRecorder::set_extra_power, HostRecorder::power_changed);
	}

	// Reads the log file back from the disk, one element for each line, so it checks what was
	// stored and not the counter kept by the plugin.
	std::vector<std::string> entries() const
	{
		return test::split_lines(test::read_file(store_ + "/negotiation_log"));
	}

	std::string store_;
	std::string class_file_;
};

// Shared by the attribute and the class file tests. An empty handed list means that the host was
// given no budget, either because the power is unknown or because the start failed before that
// step.
struct ClassCase {
	const char *name;
	const char *content;  // null: no such file
	int hw_class;
	double received;
	Handed handed;
	Log log;  // for a missing file, the lines after the one that names it
};

// The budgets follow from the 5 W of idle power in the test: 71.0 - 5 = 66.0 for the first row.
// The values refused as unknown and the texts that hold no number differ in their first message,
// but both go on to the pins, of which there are none. BeyondAnInt is 2^32 + 2, which would pass
// as class 2 if it were cut to 32 bits.
const ClassCase kClassAttributeCases[] = {
	{"MinusTwo", "-2", 102, 71.0, {66.0}, {{7, "hw_poe_class from fs = 102"}}},
	{"MinusOne", "-1", 5, 51.0, {46.0}, {{7, "hw_poe_class from fs = 5"}}},
	{"Two", "2", 2, 6.5, {1.5}, {{7, "hw_poe_class from fs = 2"}}},
	{"ThreeAndANewline", "3\n", 3, 13.0, {8.0}, {{7, "hw_poe_class from fs = 3"}}},
	{"FourAfterASpace", " 4", 4, 25.5, {20.5}, {{7, "hw_poe_class from fs = 4"}}},
	{"Zero", "0", -1, -1.0, {}, {{3, "Error unknown hw_poe_class from sysfs = 0"}, kNoPins, kNoClass}},
	{"One", "1", -1, -1.0, {}, {{3, "Error unknown hw_poe_class from sysfs = 1"}, kNoPins, kNoClass}},
	{"Five", "5", -1, -1.0, {}, {{3, "Error unknown hw_poe_class from sysfs = 5"}, kNoPins, kNoClass}},
	{"OneHundredTwo", "102", -1, -1.0, {},
	 {{3, "Error unknown hw_poe_class from sysfs = 102"}, kNoPins, kNoClass}},
	{"Text", "class 3", -1, -1.0, {},
	 {{3, "Failed to read hw_poe_class from sysfs"}, kNoPins, kNoClass}},
	{"Empty", "", -1, -1.0, {}, {{3, "Failed to read hw_poe_class from sysfs"}, kNoPins, kNoClass}},
	{"BeyondAnInt", "4294967298", -1, -1.0, {},
	 {{3, "Failed to read hw_poe_class from sysfs"}, kNoPins, kNoClass}},
	{"Missing", nullptr, -1, -1.0, {}, {kNoPins, kNoClass}},
};

class ClassAttribute : public Road, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ClassAttribute, DecidesTheClass)
{
	const ClassCase &c = GetParam();
	existing_store();
	const std::string attribute = dir_.file("class");
	if (c.content)
		dir_.write("class", c.content);
	Log log = c.log;
	// The message holds the path of the temporary directory, which is known only at run time, so
	// the table cannot carry it. It goes in front because the failed opening comes before the
	// missing pins are noticed.
	if (!c.content)
		log.insert(log.begin(), {3, "Failed opening sysfs PowerClassPath at " + attribute + "!"});
	// LLDP on: a class 3 attribute is no hardware-only outcome.
	EXPECT_EQ(init("RequestedPower=25.5\nidle_power=5\nPowerClassPath=" + attribute + "\n"), 1);
	EXPECT_EQ(g_state.answers.hw_poe_class, c.hw_class);
	EXPECT_EQ(g_state.answers.received_power, c.received);
	EXPECT_EQ(g_state.answers.requested_power, 25.5);
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(test::captured_log(), log);
	// Neither an accepted attribute nor a failed one adds an entry here: without pins there is no
	// failed pin detection to record, and LLDP is on for the class 3 row.
	EXPECT_TRUE(entries().empty());
	EXPECT_EQ(get_negotiation_counter(), 0);
}

INSTANTIATE_TEST_SUITE_P(Contents, ClassAttribute, ::testing::ValuesIn(kClassAttributeCases),
			 case_name);

TEST_F(Road, AttributeWithoutRequestedPowerIsRefusedButKept)
{
	existing_store();
	const std::string attribute = dir_.write("class", "4");
	EXPECT_EQ(init("PowerClassPath=" + attribute + "\n"), 1);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Error RequestedPower is required when using PowerClassPath"}, kNoPins,
		       kNoClass}));
	// The attribute is decoded and stored before the missing RequestedPower is reported, so class
	// 4 and its 25.5 W remain although the log ends with the message for no class.
	EXPECT_EQ(g_state.answers.hw_poe_class, 4);
	EXPECT_EQ(g_state.answers.received_power, 25.5);
	EXPECT_EQ(g_state.answers.requested_power, -1.0);
	EXPECT_TRUE(HostRecorder::extra_power.empty()) << "no idle power configured";
}

// One attribute and one pin in the same configuration. The pins_read field tells whether the pin
// was consulted, and log_levels holds the severity of each message in order, without the texts.
struct AttributeAndPinCase {
	const char *name;
	const char *attribute;
	const char *requested;  // RequestedPower line
	int level;
	int hw_class;
	double received, requested_after;
	bool pins_read;
	std::vector<int> log_levels;
};

class AttributeAndPin : public Road, public ::testing::WithParamInterface<AttributeAndPinCase> {};

// The attribute has priority and the pin is the fallback. With attribute 4 and no RequestedPower,
// a high pin replaces class 4 by class 3 and 13.0 W. If the pin cannot be read either, class 4 and
// 25.5 W stay, and the requested power still becomes the pin table's default of 25.5 W.
TEST_P(AttributeAndPin, Together)
{
	const AttributeAndPinCase &c = GetParam();
	existing_store();
	const std::string attribute = dir_.write("class", c.attribute);
	EXPECT_EQ(init(std::string(c.requested) + "UseLLDP=true\n" + pins({c.level}) +
		       "PowerClassPath=" + attribute + "\n"),
		  1);
	EXPECT_EQ(g_state.answers.hw_poe_class, c.hw_class);
	EXPECT_EQ(g_state.answers.received_power, c.received);
	EXPECT_EQ(g_state.answers.requested_power, c.requested_after);
	const Log log = test::captured_log();
	std::vector<int> levels;
	for (const LogLine &line : log)
		levels.push_back(line.level);
	EXPECT_EQ(levels, c.log_levels);
	const auto ops = ugpio_double::ops();
	// The result alone would not prove that the pin was left alone, so the test looks for a read
	// among the operations the double recorded.
	EXPECT_EQ(std::count(ops.begin(), ops.end(), "get_value") > 0, c.pins_read);
}

INSTANTIATE_TEST_SUITE_P(
	Roads, AttributeAndPin,
	::testing::Values(
		AttributeAndPinCase{"AnAcceptedAttributeLeavesThePinsAlone", "3", "RequestedPower=20\n", 0,
				    3, 13.0, 20.0, false, {7}},
		AttributeAndPinCase{"AnUnknownAttributeLetsThePinDecide", "1", "RequestedPower=20\n", 0,
				    4, 25.5, 20.0, true, {3}},
		AttributeAndPinCase{"ARefusedAttributeIsReplacedByThePin", "4", "", 1, 3, 13.0, 25.5,
				    true, {3}},
		AttributeAndPinCase{"ARefusedAttributeStaysWhenThePinFails", "4", "", 2, 4, 25.5, 25.5,
				    true, {3, 4, 4, 3}}),
	case_name);

// The port holds pin 1 in its highest bit and pin 4 in its lowest. Rows without an entry are the
// classes above 3, and those have an empty log as well.
struct FourPinCase {
	int port;
	int hw_class;  // -1: detection failure
	double received;
	Handed handed;
	Log log;
	const char *entry;  // the start of the one "HW" entry; null: none
};

// Pins 1 to 4 by their levels: levels_1010.
std::string four_pin_name(int port)
{
	std::string name = "levels_";
	// Counts down from bit 3 so that the name shows pin 1 first: port 0xa becomes levels_1010.
	for (int bit = 3; bit >= 0; --bit)
		name += static_cast<char>('0' + (port >> bit & 1));
	return name;
}

void PrintTo(const FourPinCase &c, std::ostream *out)
{
	*out << four_pin_name(c.port);
}

// The three messages of a failed detection in the order they are logged: the failure, the entry
// and the missing class. The port is passed as the hexadecimal text that the first message prints.
Log four_pin_failure(const char *port)
{
	return {{4, std::string("PoE detection failed for four pin detection: ") + port},
		kEntry51NoClass, kNoClass};
}

// The beginning of a stored line, up to the tab after the received power. The closing tab keeps a
// longer number from matching.
constexpr char kNoClassEntry[] = "HW\t-1.0\t";
constexpr char kClass3Entry[] = "HW\t13.0\t";

// Idle power 5 W; a class 3 is recorded, there being no LLDP to raise it.
const FourPinCase kFourPinCases[] = {
	{0x0, 5, 51.0, {46.0}, {}, nullptr},
	{0x1, -1, -1.0, {}, four_pin_failure("1"), kNoClassEntry},
	{0x2, -1, -1.0, {}, four_pin_failure("2"), kNoClassEntry},
	{0x3, 4, 25.5, {20.5}, {}, nullptr},
	{0x4, -1, -1.0, {}, four_pin_failure("4"), kNoClassEntry},
	{0x5, -1, -1.0, {}, four_pin_failure("5"), kNoClassEntry},
	{0x6, -1, -1.0, {}, four_pin_failure("6"), kNoClassEntry},
	{0x7, -1, -1.0, {}, four_pin_failure("7"), kNoClassEntry},
	{0x8, -1, -1.0, {}, four_pin_failure("8"), kNoClassEntry},
	{0x9, -1, -1.0, {}, four_pin_failure("9"), kNoClassEntry},
	{0xa, 4, 25.5, {20.5}, {}, nullptr},
	{0xb, 3, 13.0, {8.0}, {kEntry51Class3}, kClass3Entry},
	{0xc, 4, 25.5, {20.5}, {}, nullptr},
	{0xd, -1, -1.0, {}, four_pin_failure("d"), kNoClassEntry},
	{0xe, 3, 13.0, {8.0}, {kEntry51Class3}, kClass3Entry},
	{0xf, -1, -1.0, {}, four_pin_failure("f"), kNoClassEntry},
};

class FourPins : public Road, public ::testing::WithParamInterface<FourPinCase> {};

// Row 0xb sets the pins to 1, 0, 1, 1. That is class 3 with 13.0 W, so 13.0 - 5 = 8.0 goes to the
// host, and with LLDP off one entry is stored. Row 0x0 gives class 5 and 51.0 - 5 = 46.0 without
// an entry.
TEST_P(FourPins, DecodeTheClass)
{
	const FourPinCase &c = GetParam();
	existing_store();
	const int p = c.port;
	const std::string body = "UseLLDP=false\nidle_power=5\n" +
				 pins({p >> 3 & 1, p >> 2 & 1, p >> 1 & 1, p & 1});
	EXPECT_EQ(init(body), 1);
	EXPECT_EQ(g_state.answers.hw_poe_class, c.hw_class);
	EXPECT_EQ(g_state.answers.received_power, c.received);
	EXPECT_EQ(g_state.answers.requested_power, 51.0) << "the four-pin default, always";
	EXPECT_EQ(test::captured_log(), c.log);
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(get_negotiation_counter(), c.entry ? 1 : 0);
	// Stops the test on a wrong count, because the first element is read next.
	ASSERT_EQ(entries().size(), c.entry ? 1u : 0u);
	if (c.entry) {
		// With position 0, rfind can match only at the start of the line, so this compares the
		// prefix and leaves the rest of the entry unchecked.
		EXPECT_EQ(entries()[0].rfind(c.entry, 0), 0u) << entries()[0];
	}
}

INSTANTIATE_TEST_SUITE_P(EveryPattern, FourPins, ::testing::ValuesIn(kFourPinCases),
			 [](const auto &case_info) { return four_pin_name(case_info.param.port); });

struct OnePinCase {
	const char *name;
	int level;
	int hw_class;  // -1: detection failure
	double received;
	Handed handed;
	Log log;
	int entries;
};

// A level other than 0 and 1 is a failed read: the port is -1.
const Log kOnePinFailure{{4, "PoE detection failed for one pin detection -1\n"}, kEntry25NoClass,
			 kNoClass};

class OnePin : public Road, public ::testing::WithParamInterface<OnePinCase> {};

// With 10 W idle, a low pin gives class 4 and 25.5 - 10 = 15.5 for the host, and a high pin gives
// class 3 and 13.0 - 10 = 3.0. A failed read reaches neither budget but is stored as an entry, as
// class 3 is.
TEST_P(OnePin, DecidesTheClass)
{
	const OnePinCase &c = GetParam();
	existing_store();
	EXPECT_EQ(init("UseLLDP=false\nidle_power=10\n" + pins({c.level})), 1);
	EXPECT_EQ(g_state.answers.hw_poe_class, c.hw_class);
	EXPECT_EQ(g_state.answers.received_power, c.received);
	EXPECT_EQ(g_state.answers.requested_power, 25.5);
	EXPECT_EQ(test::captured_log(), c.log);
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(get_negotiation_counter(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
	Levels, OnePin,
	::testing::Values(OnePinCase{"Low", 0, 4, 25.5, {15.5}, {}, 0},
			  OnePinCase{"High", 1, 3, 13.0, {3.0}, {kEntry25Class3}, 1},
			  OnePinCase{"NoLevel", 2, -1, -1.0, {}, kOnePinFailure, 1},
			  // what the stand-in library gives for an unreadable pin
			  OnePinCase{"FailedRead", -1, -1, -1.0, {}, kOnePinFailure, 1}),
	case_name);

// Four levels, each 0, 1 or a failed read. Every combination is the pin
// set's rule (pins_test); here, through the start-up, a few whose readable
// pins make up a class either way a failed read could be taken.
using Levels = std::array<int, 4>;
// Has to lie outside 0 and 1. The whole port then becomes -1 and not a pattern with one bit
// guessed.
constexpr int kFailedRead = -1;  // what the stand-in library reports

// Pins 1 to 4, "x" for a failed read: levels_11x0.
std::string levels_name(const ::testing::TestParamInfo<Levels> &param)
{
	std::string name = "levels_";
	for (const int level : param.param)
		name += level == kFailedRead ? 'x' : static_cast<char>('0' + level);
	return name;
}

class FourPinsFailedRead : public Road, public ::testing::WithParamInterface<Levels> {};

// However the readable pins stand, a failed read decodes to no class: the
// failure road, one "HW" entry and no budget for the host.
TEST_P(FourPinsFailedRead, IsADetectionFailure)
{
	existing_store();
	const Levels &levels = GetParam();
	ASSERT_EQ(init("UseLLDP=false\nidle_power=5\n" +
		       pins({levels[0], levels[1], levels[2], levels[3]})),
		  1);
	// The port of -1 is the same value that the log shows as ffffffff, its bits printed as an
	// unsigned hexadecimal number.
	EXPECT_EQ(handle_gpio_get_port(), -1);
	EXPECT_EQ(g_state.answers.hw_poe_class, -1);
	EXPECT_EQ(g_state.answers.received_power, -1.0);
	EXPECT_EQ(g_state.answers.requested_power, 51.0);
	EXPECT_EQ(test::captured_log(), four_pin_failure("ffffffff"));
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(get_negotiation_counter(), 1);
	ASSERT_EQ(entries().size(), 1u);
	EXPECT_EQ(entries()[0].rfind(kNoClassEntry, 0), 0u) << entries()[0];
}

// As 0 or as 1, the failed read would give: class 4 or 3 (101x, 11x0),
// class 5 or none (x000); and every pin failing.
INSTANTIATE_TEST_SUITE_P(Combinations, FourPinsFailedRead,
			 ::testing::Values(Levels{1, 0, 1, kFailedRead}, Levels{1, 1, kFailedRead, 0},
					   Levels{kFailedRead, 0, 0, 0},
					   Levels{kFailedRead, kFailedRead, kFailedRead, kFailedRead}),
			 levels_name);

// A failed detection costs two reads of the single pin: one to find the class and one for the port
// named in the failure message. The reported port is therefore not the value that was decoded.
TEST_F(Road, OnePinFailureReportsASecondRead)
{
	existing_store();
	ugpio_double::number(20).level = 5;
	EXPECT_EQ(init("pse_pin_1=20\n"), 1);
	const auto ops = ugpio_double::ops();
	EXPECT_EQ(std::count(ops.begin(), ops.end(), "get_value"), 2);
}

// The entry for class 3 depends on LLDP being off and not on where the class came from, so an
// attribute leads to it just as a pin does. The 25.5 W requested is the configured value here.
TEST_F(Road, AttributeClassThreeWithoutLldpIsRecorded)
{
	existing_store();
	const std::string attribute = dir_.write("class", "3");
	EXPECT_EQ(init("UseLLDP=false\nRequestedPower=25.5\nPowerClassPath=" + attribute + "\n"), 1);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "hw_poe_class from fs = 3"}, kEntry25Class3}));
	ASSERT_EQ(entries().size(), 1u);
	EXPECT_EQ(entries()[0].rfind("HW\t13.0\t", 0), 0u) << entries()[0];
	EXPECT_EQ(get_negotiation_counter(), 1);
}

// The high pin gives class 3 as in the OnePin cases, but with LLDP on the outcome is not final, so
// there is neither a message nor an entry.
TEST_F(Road, ClassThreeWithLldpIsNotRecorded)
{
	existing_store();
	EXPECT_EQ(init("UseLLDP=true\n" + pins({1})), 1);
	EXPECT_EQ(g_state.answers.hw_poe_class, 3);
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_TRUE(entries().empty());
}

struct PinCountCase {
	const char *name;
	std::vector<int> levels;
};

class PinCount : public Road, public ::testing::WithParamInterface<PinCountCase> {};

// Two or three pins have no table, so their levels do not matter: the log is the one for no pins
// at all. This is a matter of configuration and not a failed reading, which is why nothing is
// recorded even with LLDP off.
TEST_P(PinCount, OtherThanOneAndFourDetectsNothing)
{
	existing_store();
	EXPECT_EQ(init("UseLLDP=false\nidle_power=5\n" + pins(GetParam().levels)), 1);
	EXPECT_EQ(test::captured_log(), (Log{kNoPins, kNoClass}));
	EXPECT_EQ(g_state.answers.hw_poe_class, -1);
	EXPECT_EQ(g_state.answers.received_power, -1.0);
	EXPECT_EQ(g_state.answers.requested_power, -1.0) << "no default without a detection";
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_TRUE(entries().empty()) << "not a detection failure";
}

INSTANTIATE_TEST_SUITE_P(Counts, PinCount,
			 ::testing::Values(PinCountCase{"Two", {0, 0}},
					   PinCountCase{"Three", {1, 0, 1}}),
			 case_name);

TEST_F(Road, UnstoredEntryIsWarnedAbout)
{
	existing_store();
	// A directory in the way of the temporary log makes every append fail.
	std::filesystem::create_directory(store_ + "/negotiation_log.tmp");
	EXPECT_EQ(init("UseLLDP=false\n" + pins({1, 1, 1, 1})), 1);
	// The checks take the first and the last two messages, so the lines between them are left
	// open. The warning comes before the one for no class, since the entry is attempted within the
	// detection.
	const Log log = test::captured_log();
	ASSERT_GE(log.size(), 3u);
	EXPECT_EQ(log.front(), (LogLine{4, "PoE detection failed for four pin detection: f"}));
	EXPECT_EQ(log[log.size() - 2], (LogLine{4, "Failed to append to negotiation counter\n"}));
	EXPECT_EQ(log.back(), kNoClass);
	// The counter follows what was stored, so a failed append leaves it at 0.
	EXPECT_EQ(get_negotiation_counter(), 0);
}

// A device without pins or attribute takes its class from the class file
// and has no store.
class ClassFile : public Road, public ::testing::WithParamInterface<ClassCase> {};

// The store is not created beforehand, unlike in the attribute and pin tests, so that its absence
// afterwards shows that the plugin made none.
TEST_P(ClassFile, GivesTheClass)
{
	const ClassCase &c = GetParam();
	dir_.write("poeclass", c.content);
	// LLDP off: a class 3 from the file is still no "HW" entry.
	EXPECT_EQ(init("UseLLDP=false\nidle_power=5\n"), 1);
	EXPECT_EQ(g_state.answers.hw_poe_class, c.hw_class);
	EXPECT_EQ(g_state.answers.received_power, c.received);
	// The request is not configured, so it takes over the received power when that is known: 6.5
	// for class 2. Class 4 from this file has no known power, so the request stays at -1.0 and the
	// host is given nothing.
	EXPECT_EQ(g_state.answers.requested_power, c.received > 0 ? c.received : -1.0);
	EXPECT_EQ(HostRecorder::extra_power, c.handed);
	EXPECT_EQ(test::captured_log(), c.log);
	EXPECT_FALSE(test::file_exists(store_)) << "no store on a class file device";
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
	Contents, ClassFile,
	::testing::Values(ClassCase{"Two", "2", 2, 6.5, {1.5}, {}},
			  ClassCase{"Three", "3", 3, 13.0, {8.0}, {}},
			  ClassCase{"ThreeBetweenSpaces", " 3\n", 3, 13.0, {8.0}, {}},
			  ClassCase{"Four", "4", 4, -1.0, {}, {}},
			  ClassCase{"Zero", "0", 0, -1.0, {}, {}},
			  ClassCase{"MinusSeven", "-7", -7, -1.0, {}, {}},
			  ClassCase{"NumberThenText", "102 W", 102, -1.0, {}, {}}),
	case_name);

const LogLine kUnread{3, "Failed to read poeclass from file"};

class ClassFileFailure : public Road, public ::testing::WithParamInterface<ClassCase> {};

// A class file that yields no class ends the start with 0, whereas an unreadable attribute or pin
// still lets the plugin start with 1. A file without a usable number is reported twice, a missing
// one by the opening error and a single further line.
TEST_P(ClassFileFailure, FailsTheStart)
{
	const ClassCase &c = GetParam();
	if (c.content)
		dir_.write("poeclass", c.content);
	Log log = c.log;
	if (!c.content)
		log.insert(log.begin(),
			   {3, "Failed to open '" + class_file_ + "' file: No such file or directory"});
	EXPECT_EQ(init("idle_power=5\n"), 0);
	EXPECT_EQ(g_state.answers.hw_poe_class, -1);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
	EXPECT_EQ(test::captured_log(), log);
	EXPECT_FALSE(test::file_exists(store_));
}

INSTANTIATE_TEST_SUITE_P(
	Contents, ClassFileFailure,
	::testing::Values(ClassCase{"Empty", "", -1, -1.0, {}, {kUnread, kUnread}},
			  ClassCase{"Text", "three", -1, -1.0, {}, {kUnread, kUnread}},
			  ClassCase{"BeyondAnInt", "99999999999", -1, -1.0, {}, {kUnread, kUnread}},
			  ClassCase{"Missing", nullptr, -1, -1.0, {}, {kUnread}}),
	case_name);

// The file's 6.5 W becomes the received power, but it does not replace a RequestedPower from the
// configuration.
TEST_F(Road, ClassFileKeepsAConfiguredRequest)
{
	dir_.write("poeclass", "2");
	EXPECT_EQ(init("RequestedPower=20\n"), 1);
	EXPECT_EQ(g_state.answers.requested_power, 20.0);
	EXPECT_EQ(g_state.answers.received_power, 6.5);
}

// Pins 1, 0, 1, 0 give class 4, so 25.5 - 5 = 20.5 is offered and refused. By then the pins, the
// allowed-power stream, the store and the message table are held, and a failed init does not give
// them back: the host has to call plugin_exit for that, even after result 0.
TEST_F(Road, RefusingHostFailsInitAndKeepsWhatItAcquired)
{
	existing_store();
	const std::string allowed = dir_.write("allowed", "");
	HostRecorder::extra_power_result = 0;
	EXPECT_EQ(init("idle_power=5\nCameraPowerAllowedPath=" + allowed + "\n" +
		       "TooLittlePower0=13;Class three\n" + pins({1, 0, 1, 0})),
		  0);
	EXPECT_EQ(HostRecorder::extra_power, (Handed{20.5}));
	EXPECT_EQ(test::captured_log().back(), (LogLine{3, "Failed to set extra power"}));
	EXPECT_EQ(g_state.answers.hw_poe_class, 4);
	EXPECT_EQ(handle_gpio_get_pin_count(), 4);
	EXPECT_NE(g_state.budget.power_allowed_file, nullptr);
	EXPECT_NE(g_state.history.negotiation_log_file, nullptr);
	EXPECT_NE(g_state.status.too_little_power_table, nullptr);

	plugin_exit();
	EXPECT_EQ(ugpio_double::live_handles(), 0);
	EXPECT_EQ(g_state.budget.power_allowed_file, nullptr);
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
	EXPECT_EQ(g_state.status.too_little_power_table, nullptr);
}

// The store is prepared before the pins are read. The low pin would have given class 4, so the
// absent read and the class of -1 show that the start ended earlier.
TEST_F(Road, StoreFailureStopsBeforeDetection)
{
	// The store's directory cannot be made where a file is in the way.
	dir_.write("persistent", "");
	EXPECT_EQ(init("idle_power=5\n" + pins({0})), 0);
	const auto ops = ugpio_double::ops();
	EXPECT_EQ(std::count(ops.begin(), ops.end(), "get_value"), 0);
	EXPECT_EQ(g_state.answers.hw_poe_class, -1);
	EXPECT_TRUE(HostRecorder::extra_power.empty());
}

// After a four-pin class the allowed-power attribute may raise the budget.
// The configuration's "w+" empties a regular file, so the stream is put in
// place the way a sysfs attribute leaves it: open at its start, readable.
class FourPinsWithAllowedPower : public Road {
protected:
	void detect(int port, const char *allowed)
	{
		existing_store();
		// Pin 30 takes the highest bit of the port, the same order as in the configuration tests.
		// The pins are added through the plugin's own entry point, as no configuration is read
		// here.
		for (int i = 0; i < 4; ++i) {
			ugpio_double::number(30 + i).level = port >> (3 - i) & 1;
			ASSERT_EQ(handle_gpio_add_gpio_pin(std::to_string(30 + i).c_str(), 1), 1);
		}
		g_state.budget.power_allowed_file = std::tmpfile();
		std::fputs(allowed, g_state.budget.power_allowed_file);
		// Repositioning is required between writing and reading the same stream, and it also sets
		// the offset to 0, on which NotReadAfterAFailure relies.
		std::rewind(g_state.budget.power_allowed_file);
		// Detection changes only some of these answers, so they start from the unknown values that
		// a fresh start would have.
		g_state.answers.requested_power = -1.0;
		g_state.answers.received_power = -1.0;
		g_state.answers.hw_poe_class = -1;
		poe::detection::detect_hw_class(nullptr, true);
	}
};

// The attribute is in milliwatts: 30000 becomes 30.0 W, more than the 25.5 W of class 4. The class
// itself stays 4.
TEST_F(FourPinsWithAllowedPower, RaisesTheBudget)
{
	detect(0b1010, "30000");
	EXPECT_EQ(g_state.answers.hw_poe_class, 4);
	EXPECT_EQ(g_state.answers.received_power, 30.0);
	EXPECT_EQ(test::captured_log(), (Log{{7, "read_power_allowed read from sysfs 30.00W"}}));
}

// 20000 is 20.0 W, less than the 25.5 W that the pins already grant, so the larger value is kept.
TEST_F(FourPinsWithAllowedPower, NeverLowersIt)
{
	detect(0b1010, "20000");
	EXPECT_EQ(g_state.answers.received_power, 25.5);
}

TEST_F(FourPinsWithAllowedPower, NotReadAfterAFailure)
{
	detect(0b1111, "30000");
	EXPECT_EQ(g_state.answers.received_power, -1.0);
	EXPECT_EQ(std::ftell(g_state.budget.power_allowed_file), 0) << "the stream was not read";
}

struct OtherRoadCase {
	const char *name;
	bool attribute;  // else one pin
	int level;
	int hw_class;
};

// The other side of the four-pin rule: with an allowed-power path configured, neither the class
// attribute nor a single pin leads to a message about that value.
class OtherRoad : public Road, public ::testing::WithParamInterface<OtherRoadCase> {};

TEST_P(OtherRoad, DoesNotReadTheAllowedPower)
{
	const OtherRoadCase &c = GetParam();
	existing_store();
	// Both forms end in a newline, so the path for the allowed power can be appended as a line of
	// its own.
	const std::string body =
		c.attribute ? "RequestedPower=10\nPowerClassPath=" + dir_.write("class", "2") + "\n"
			    : pins({c.level});
	const std::string allowed = dir_.write("allowed", "");
	EXPECT_EQ(init(body + "CameraPowerAllowedPath=" + allowed + "\n"), 1);
	EXPECT_EQ(g_state.answers.hw_poe_class, c.hw_class);
	for (const LogLine &line : test::captured_log())
		EXPECT_EQ(line.text.find("read_power_allowed"), std::string::npos) << line.text;
}

INSTANTIATE_TEST_SUITE_P(Roads, OtherRoad,
			 ::testing::Values(OtherRoadCase{"ClassAttribute", true, 0, 2},
					   OtherRoadCase{"OnePinClassFour", false, 0, 4},
					   OtherRoadCase{"OnePinClassThree", false, 1, 3}),
			 case_name);

}  // namespace
