// The metrics file: its text from tables of snapshots, and the write that
// replaces it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metrics.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using host::StatusSnapshot;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MetricLabelValue, EscapesWhatTheFormatNamesAndKeepsTheRest)
{
	// Each character the format names becomes two: a backslash, a quote and a newline in a row
	// give six characters between the outer quotes. A broken UTF-8 sequence gives one U+FFFD (EF
	// BF BD) per byte, so E2 80 cut short gives two.
	const struct {
		std::string text;
		std::string quoted;
	} cases[] = {
		{"", R"("")"},
		{"Heater off", R"("Heater off")"},
		{"heater \"off\"", R"("heater \"off\"")"},
		{"C:\\cam", R"("C:\\cam")"},
		{"line\nbreak", R"("line\nbreak")"},
		// A backslash and an n stay two characters, not a newline.
		{"\\n", R"("\\n")"},
		{"\\\"\n", R"("\\\"\n")"},
		// Nothing else is escaped: tabs, returns and UTF-8 go as they are.
		{"tab\there\r", "\"tab\there\r\""},
		{"13 W \xe2\x80\x93 PTZ langsamer", "\"13 W \xe2\x80\x93 PTZ langsamer\""},
		// Not UTF-8: the replacement character, byte by byte.
		{"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
		{"cut \xc3", "\"cut \xef\xbf\xbd\""},
		{"\xe2\x80 x", "\"\xef\xbf\xbd\xef\xbf\xbd x\""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::metric_label_value(c.text), c.quoted) << c.text;
}

TEST(MetricValue, ShortestTextAndTheFormatsSpecialValues)
{
	// A whole number keeps its point (13.0, not 13); a text with an exponent gets none (1e+21).
	// The special values are spelled NaN, +Inf and -Inf, where format_watts writes nan, inf and
	// -inf.
	const struct {
		double value;
		const char *text;
	} cases[] = {
		{13.0, "13.0"}, {25.5, "25.5"}, {-1.0, "-1.0"}, {0.0, "0.0"}, {20.25, "20.25"},
		{1e21, "1e+21"}, {kNan, "NaN"}, {kInf, "+Inf"}, {-kInf, "-Inf"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(host::metric_value(c.value), c.text) << c.value;
}

// The camera of the host's documentation, before its daemon answers.
StatusSnapshot class3_waiting()
{
	// The numbers agree with each other: 13.0 - 8.5 leaves 4.5 W idle, as does 25.5 - 21.0 in the
	// settled case below. A value changed here also moves the full text expected in the next test
	// and the cases that don't set that field.
	StatusSnapshot s;
	s.current_class = 3;
	s.hw_class = 3;
	s.lldp_class = -1;
	s.requested_power = 25.5;
	s.received_power = 13.0;
	// By the rule in the metric's HELP text: 13.0 is short of 25.5 and not above 13 W, so 2.
	s.power_status = 2;
	s.shortfall = "Class 3 power: PTZ slowed, heater off";
	s.extra_power = 8.5;
	s.negotiation_counter = 1;
	return s;
}

TEST(MetricsText, EveryMetricWithItsHelpAndType)
{
	// The whole text is compared, so the order of the metrics, the HELP wording and the final
	// newline are all fixed here. poe_below_request has no field in the snapshot: it is 1 because
	// 13.0 < 25.5. The shortfall message travels as a label, with a constant 1 as the value.
	EXPECT_EQ(host::metrics_text(class3_waiting()),
		  "# HELP poe_extra_power_watts Power the plugin last handed the host beyond the"
		  " camera's idle power.\n"
		  "# TYPE poe_extra_power_watts gauge\n"
		  "poe_extra_power_watts 8.5\n"
		  "# HELP poe_received_power_watts Power the camera may draw; not above 0 while"
		  " unknown.\n"
		  "# TYPE poe_received_power_watts gauge\n"
		  "poe_received_power_watts 13.0\n"
		  "# HELP poe_requested_power_watts Power the camera asks for; below 0 when it asks"
		  " for none.\n"
		  "# TYPE poe_requested_power_watts gauge\n"
		  "poe_requested_power_watts 25.5\n"
		  "# HELP poe_hardware_class PoE class the hardware negotiated; -1 while not"
		  " determined.\n"
		  "# TYPE poe_hardware_class gauge\n"
		  "poe_hardware_class 3\n"
		  "# HELP poe_lldp_class PoE class of the LLDP allocation; -1 while there is none.\n"
		  "# TYPE poe_lldp_class gauge\n"
		  "poe_lldp_class -1\n"
		  "# HELP poe_current_class PoE class in force: the LLDP class, else the hardware"
		  " class.\n"
		  "# TYPE poe_current_class gauge\n"
		  "poe_current_class 3\n"
		  "# HELP poe_power_status 0: the request is met; 1: short of it, but at least what"
		  " was asked over LLDP and above 13 W; 2: otherwise short.\n"
		  "# TYPE poe_power_status gauge\n"
		  "poe_power_status 2\n"
		  "# HELP poe_negotiation_log_entries Entries in the negotiation history.\n"
		  "# TYPE poe_negotiation_log_entries gauge\n"
		  "poe_negotiation_log_entries 1\n"
		  "# HELP poe_below_request 1 while the received power is below the requested"
		  " power, else 0.\n"
		  "# TYPE poe_below_request gauge\n"
		  "poe_below_request 1\n"
		  "# HELP poe_shortfall_info The configured message for the power shortfall; empty"
		  " when none applies.\n"
		  "# TYPE poe_shortfall_info gauge\n"
		  "poe_shortfall_info{message=\"Class 3 power: PTZ slowed, heater off\"} 1\n");
}

// The samples of a text, by metric name (labels included), after checking
// that each has one HELP and one TYPE line before it.
::testing::AssertionResult samples_of(const std::string &text,
				      std::map<std::string, std::string> *samples)
{
	// operator[] starts a name at 0, so a metric without its HELP or TYPE line fails the check
	// below like one that has two.
	std::map<std::string, int> help, type;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::string first, second, name;
		words >> first;
		if (first == "#") {
			words >> second >> name;
			(second == "HELP" ? help : type)[name]++;
			continue;
		}
		// Without a label, find gives npos and the whole word is the name. The word ends at the
		// first blank, so the key holds a complete label only when the message has no blank, as
		// with the empty one in the settled case.
		name = first.substr(0, first.find('{'));
		// The counts are those seen so far, which is what makes a header that follows its sample
		// an error.
		if (help[name] != 1 || type[name] != 1)
			return ::testing::AssertionFailure()
			       << name << " has " << help[name] << " HELP and " << type[name]
			       << " TYPE lines before it";
		(*samples)[first] = line.substr(line.rfind(' ') + 1);
	}
	return ::testing::AssertionSuccess();
}

TEST(MetricsText, SamplesFollowTheSnapshot)
{
	struct Case {
		const char *name;
		StatusSnapshot snapshot;
		// Names left out of the map are not checked, so a case lists just what its change should
		// move.
		std::map<std::string, std::string> expected;  // "" for absent
	};
	auto with = [](auto change) {
		StatusSnapshot s = class3_waiting();
		change(s);
		return s;
	};
	const Case cases[] = {
		{"settled at the request",
		 with([](StatusSnapshot &s) {
			 s.current_class = 4;
			 s.lldp_class = 4;
			 // Equal to the request, and 25.5 < 25.5 is false: poe_below_request drops to 0.
			 s.received_power = 25.5;
			 s.power_status = 0;
			 s.shortfall = "";
			 s.extra_power = 21.0;
		 }),
		 {{"poe_below_request", "0"},
		  {"poe_received_power_watts", "25.5"},
		  {"poe_current_class", "4"},
		  {"poe_extra_power_watts", "21.0"},
		  {"poe_shortfall_info{message=\"\"}", "1"}}},
		{"no class determined",
		 with([](StatusSnapshot &s) {
			 s.current_class = -1;
			 s.hw_class = -1;
			 // Unknown is a negative number, not a missing sample, and it takes part in the
			 // comparison: -1.0 < 25.5 gives poe_below_request 1.
			 s.received_power = -1.0;
		 }),
		 {{"poe_hardware_class", "-1"},
		  {"poe_lldp_class", "-1"},
		  {"poe_current_class", "-1"},
		  {"poe_received_power_watts", "-1.0"},
		  {"poe_below_request", "1"}}},
		{"no request and no budget known",
		 with([](StatusSnapshot &s) {
			 // Here both sides are -1.0, neither is below the other, and poe_below_request is 0.
			 s.requested_power = -1.0;
			 s.received_power = -1.0;
			 s.power_status = 0;
		 }),
		 {{"poe_requested_power_watts", "-1.0"}, {"poe_below_request", "0"}}},
		{"received not a number compares false",
		 with([](StatusSnapshot &s) { s.received_power = kNan; }),
		 {{"poe_received_power_watts", "NaN"}, {"poe_below_request", "0"}}},
		{"requested infinite",
		 with([](StatusSnapshot &s) { s.requested_power = kInf; }),
		 {{"poe_requested_power_watts", "+Inf"}, {"poe_below_request", "1"}}},
		{"budget not a number",
		 with([](StatusSnapshot &s) { s.extra_power = kNan; }),
		 {{"poe_extra_power_watts", "NaN"}}},
		{"before the first budget",
		 with([](StatusSnapshot &s) { s.extra_power.reset(); }),
		 {{"poe_extra_power_watts", ""}, {"poe_received_power_watts", "13.0"}}},
		{"history",
		 with([](StatusSnapshot &s) { s.negotiation_counter = 200; }),
		 {{"poe_negotiation_log_entries", "200"}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string text = host::metrics_text(c.snapshot);
		std::map<std::string, std::string> samples;
		// A failure here ends the test, so the later cases don't run.
		ASSERT_TRUE(samples_of(text, &samples)) << text;
		for (const auto &[name, value] : c.expected) {
			const auto found = samples.find(name);
			// An empty string can mark absence because a sample's value is never empty. An extra
			// power not yet handed over must leave out its sample rather than show 0.
			if (value.empty())
				EXPECT_EQ(found, samples.end()) << name << " in\n" << text;
			else if (found == samples.end())
				ADD_FAILURE() << name << " missing from\n" << text;
			else
				EXPECT_EQ(found->second, value) << name;
		}
	}
}

TEST(MetricsText, AShortfallWithEveryEscapeStaysOneSample)
{
	StatusSnapshot s = class3_waiting();
	s.shortfall = "a \"b\"\\c\nd";
	const std::string text = host::metrics_text(s);
	// The newline at the front and the one after the 1 show that the sample begins and ends its
	// own line.
	EXPECT_NE(text.find("\npoe_shortfall_info{message=\"a \\\"b\\\"\\\\c\\nd\"} 1\n"),
		  std::string::npos)
		<< text;
	// The raw newline of the message must not break the line.
	EXPECT_EQ(text.find("\nd\""), std::string::npos) << text;
}

// Sorted, because a directory is read in no fixed order. Names with a leading dot are listed too,
// so a temporary file left beside the target shows up.
std::vector<std::string> names_in(const fs::path &dir)
{
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(dir))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

TEST(ReplaceFile, ANewFileReadableByAllAndNothingBesideIt)
{
	test::TempDir dir;
	const std::string path = dir.file("poe.prom");
	// This mask would cut a file created with 0644 down to 0600, so the test passes only if the
	// mode doesn't depend on the mask. The mask belongs to the whole process: it is restored
	// before the first ASSERT, which could leave the test early.
	const mode_t old_mask = umask(077);
	const std::string error = host::replace_file(path, "poe_power_status 0\n");
	umask(old_mask);
	ASSERT_EQ(error, "");
	EXPECT_EQ(test::read_file(path), "poe_power_status 0\n");
	struct stat st {};
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"poe.prom"});
}

TEST(ReplaceFile, AReaderOfTheOldFileKeepsTheOldContent)
{
	test::TempDir dir;
	const std::string path = dir.write("poe.prom", "poe_power_status 2\n");
	// Opened before the replacement and read after it. A rename gives the name to a new file and
	// leaves the open one alone; a rewrite in place would show status 0 here.
	std::ifstream reader(path);
	ASSERT_EQ(host::replace_file(path, "poe_power_status 0\n"), "");
	EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "poe_power_status 2\n");
	EXPECT_EQ(test::read_file(path), "poe_power_status 0\n");
	EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"poe.prom"});
}

TEST(ReplaceFile, AFailureNamesItsCauseAndLeavesNoFileBehind)
{
	test::TempDir dir;
	const std::string missing = dir.file("no-such-dir/poe.prom");
	EXPECT_EQ(host::replace_file(missing, "x\n"),
		  "cannot create a file beside " + missing + ": No such file or directory");

	// A directory in the file's place: the rename fails, the new file goes.
	const std::string taken = dir.file("taken.prom");
	fs::create_directory(taken);
	const std::string error = host::replace_file(taken, "x\n");
	// Checked in two parts because the temporary name ends in characters the test can't know.
	// rfind from position 0 matches at the start or not at all.
	EXPECT_EQ(error.rfind("cannot rename " + dir.path().string() + "/.taken.prom.", 0), 0u)
		<< error;
	EXPECT_NE(error.find(" to " + taken + ": Is a directory"), std::string::npos) << error;
	EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.prom"});
}

}  // namespace
