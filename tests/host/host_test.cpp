// poe-host as a program: its errors and exit codes, the order in which it
// drives a plugin, and its output with the real plugin on the class-file road.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"
#include "named_case.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path kSandbox = POE_HOST_SANDBOX;

// The tests share one fixed sandbox directory. It is emptied before each test as well as after, so
// that a poeclass file left by a run that was cut short is gone when the next one starts.
class HostTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fs::remove_all(kSandbox);
		fs::create_directories(kSandbox);
	}
	void TearDown() override { fs::remove_all(kSandbox); }

	std::string config(const std::string &body) { return dir_.write("poe.conf", "[poe]\n" + body); }

	test::TempDir dir_;
	// Declared after dir_ and so destroyed before it: a child still running is killed while dir_
	// still exists.
	test::HostProcess host_;
};

TEST_F(HostTest, ErrorsNameTheirCauseAndExitWithTheirCode)
{
	const std::string conf = config("idle_power=2.5\n");
	const std::string missing_plugin = dir_.file("no-such-plugin.so");
	const std::string missing_conf = dir_.file("no-such.conf");
	// The error text needs to occur only somewhere in standard error, so an entry can stop where
	// the message begins to vary, as the one for "not a library" does after its last colon. Code 2
	// goes with a bad command line, 3 with a plugin that cannot be loaded or lacks exports, 4 with
	// a failed plugin_init.
	struct Case {
		const char *name;
		std::vector<std::string> args;
		int code;
		std::string error;
	};
	const Case cases[] = {
		{"missing plugin", {"-p", missing_plugin, "-c", conf}, 3,
		 "poe-host: cannot load plugin " + missing_plugin + ": " + missing_plugin +
			 ": cannot open shared object file: No such file or directory\n"},
		{"not a library", {"-p", conf, "-c", conf}, 3,
		 "poe-host: cannot load plugin " + conf + ": "},
		{"library lacking exports", {"-p", POE_FAKE_PLUGIN_LACKING, "-c", conf}, 3,
		 std::string("poe-host: plugin ") + POE_FAKE_PLUGIN_LACKING +
			 " lacks exports: get_negotiation_counter, on_proxy_acquired\n"},
		{"plugin_init fails", {"-p", POE_HOST_SANDBOX_PLUGIN, "-c", missing_conf}, 4,
		 "poe-host: plugin_init failed with configuration " + missing_conf + " ("},
		{"plugin_init fails, its reason copied to stderr",
		 {"-p", POE_HOST_SANDBOX_PLUGIN, "-c", missing_conf, "--foreground"}, 4,
		 "]: Could not load settings: "},
		{"unknown option", {"--bogus"}, 2, "poe-host: Unknown option --bogus\n"},
		{"stray argument", {"-p", POE_FAKE_PLUGIN, "extra"}, 2,
		 "poe-host: unexpected argument: extra\n"},
		{"empty configuration path", {"-p", POE_FAKE_PLUGIN, "-c", ""}, 2,
		 "poe-host: --config must not be empty\n"},
		{"missing option value", {"-p"}, 2, "poe-host: Missing argument for -p\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		test::HostProcess host;
		ASSERT_TRUE(host.start(c.args));
		ASSERT_TRUE(host.wait_exit());
		EXPECT_EQ(host.exit_code(), c.code);
		EXPECT_NE(host.error_output().find(c.error), std::string::npos)
			<< host.error_output();
		// A start that fails must leave standard output without events.
		EXPECT_EQ(host.lines(), Lines{});
	}
}

TEST_F(HostTest, DrivesThePluginInOrderAndReadsEveryQuery)
{
	const std::string log = dir_.file("calls");
	const std::string conf = config("");
	// Not class 3: the host links at once and leaves the bus alone.
	ASSERT_TRUE(host_.start({"-p", POE_FAKE_PLUGIN, "-c", conf, "-u", "alice"},
				{{"FAKE_PLUGIN_LOG", log}, {"FAKE_PLUGIN_HW_CLASS", "2"}}));
	ASSERT_TRUE(host_.wait_lines(4));
	// The quotes inside the shortfall text come out escaped: the printed field reads
	// shortfall="heater \"off\"".
	const std::string state =
		" class=4 hw=2 lldp=5 requested=25.5W received=20.25W status=1"
		" shortfall=\"heater \\\"off\\\"\" extra=3.5W history=7";
	EXPECT_EQ(host_.lines(),
		  (Lines{"budget extra=3.5W", "start" + state, "link", "change" + state}));

	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0);
	// Still four after the exit: stopping prints no event of its own.
	EXPECT_EQ(host_.lines().size(), 4u);
	// The log is compared whole and after the exit, so a missing, repeated or misplaced call fails
	// the test.
	EXPECT_EQ(test::read_file(log), "plugin_init alice " + conf +
						"\n"
						"plugin_init_dbus on the default context\n"
						"plugin_exit\n");
}

TEST_F(HostTest, AFailedPluginInitIsStillFollowedByPluginExit)
{
	const std::string log = dir_.file("calls");
	const std::string conf = config("");
	// FAKE_PLUGIN_INIT set to 0 makes plugin_init fail. The host must then exit with 4, print no
	// event and skip plugin_init_dbus, yet still call plugin_exit.
	ASSERT_TRUE(host_.start({"-p", POE_FAKE_PLUGIN, "-c", conf, "-u", "bob"},
				{{"FAKE_PLUGIN_LOG", log}, {"FAKE_PLUGIN_INIT", "0"}}));
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 4);
	EXPECT_EQ(host_.lines(), Lines{});
	EXPECT_EQ(test::read_file(log), "plugin_init bob " + conf + "\nplugin_exit\n");
}

// The class file holds 2: class 2 at 6.5 W, no LLDP, no history.
struct ClassFileCase {
	const char *name;
	std::vector<std::string> options;
	int signal;
	// The whole output, in order; its size is also the number of events to wait for before the
	// signal is sent.
	Lines expected;
};

using test::PrintTo;

class ClassFileRoad : public HostTest, public ::testing::WithParamInterface<ClassFileCase> {};

TEST_P(ClassFileRoad, PrintsTheFirstBudgetAndStateAndStopsCleanly)
{
	const ClassFileCase &c = GetParam();
	// The temporary stream is closed at the end of this statement, so the file is complete before
	// the host starts.
	std::ofstream(kSandbox / "poeclass") << "2\n";
	std::vector<std::string> args = {"-p", POE_HOST_SANDBOX_PLUGIN, "-c",
					 config("idle_power=2.5\n")};
	args.insert(args.end(), c.options.begin(), c.options.end());
	ASSERT_TRUE(host_.start(args));
	ASSERT_TRUE(host_.wait_lines(c.expected.size()));

	host_.send_signal(c.signal);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();
	// Compared after the exit, so an event printed while stopping would fail here. With 6.5 W
	// received and idle_power at 2.5, the extra power is 4.0 W.
	EXPECT_EQ(host_.lines(), c.expected);
}

// The rows expect the same three events and vary their form, the signal and the copying of the
// log; SIGTERM and SIGINT must both lead to exit code 0.
INSTANTIATE_TEST_SUITE_P(
	Host, ClassFileRoad,
	::testing::Values(
		ClassFileCase{"TextOnSigterm",
			      {},
			      SIGTERM,
			      {"budget extra=4.0W",
			       "start class=2 hw=2 lldp=-1 requested=6.5W received=6.5W status=0"
			       " shortfall=\"\" extra=4.0W history=0",
			       "link"}},
		ClassFileCase{"JsonOnSigint",
			      {"--json"},
			      SIGINT,
			      {"{\"event\":\"budget\",\"extra_power\":4.0}",
			       "{\"event\":\"start\",\"current_class\":2,\"hw_class\":2,"
			       "\"lldp_class\":-1,\"requested_power\":6.5,\"received_power\":6.5,"
			       "\"power_status\":0,\"shortfall\":\"\",\"extra_power\":4.0,"
			       "\"negotiation_counter\":0}",
			       "{\"event\":\"link\"}"}},
		ClassFileCase{"ForegroundOnSigterm",
			      {"--foreground"},
			      SIGTERM,
			      {"budget extra=4.0W",
			       "start class=2 hw=2 lldp=-1 requested=6.5W received=6.5W status=0"
			       " shortfall=\"\" extra=4.0W history=0",
			       "link"}}),
	test::case_name);

TEST_F(HostTest, ForegroundCopiesTheLogToStderr)
{
	std::ofstream(kSandbox / "poeclass") << "2\n";
	ASSERT_TRUE(host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", config("idle_power=2.5\n"),
				 "--foreground"}));
	ASSERT_TRUE(host_.wait_lines(3));
	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0);
	// Read after the exit, so that the closing "stopped" message is in the file. The searches
	// start at "]: " to leave out the process id, which changes from run to run.
	const std::string err = host_.error_output();
	EXPECT_NE(err.find("]: extra power 4.0 W\n"), std::string::npos) << err;
	EXPECT_NE(err.find("]: stopping on SIGTERM\n"), std::string::npos) << err;
	EXPECT_NE(err.find("]: stopped\n"), std::string::npos) << err;
}

// SIGHUP: plugin_exit, unload, load, plugin_init with the configuration as
// it now stands; the host goes on running.
TEST_F(HostTest, SighupReloadsThePluginWhichReadsItsConfigurationAgain)
{
	std::ofstream(kSandbox / "poeclass") << "2\n";
	const std::string conf = config("idle_power=2.5\n");
	ASSERT_TRUE(host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", conf}));
	// Three events mean that the first load has already used idle_power 2.5; the file may change
	// only after that.
	ASSERT_TRUE(host_.wait_lines(3));
	std::ofstream(conf) << "[poe]\nidle_power=1.5\n";

	host_.send_signal(SIGHUP);
	// Three events of the first load, the reload line, three of the second load and "idle" make
	// eight.
	ASSERT_TRUE(host_.wait_lines(8)) << host_.error_output();
	const std::string state = "start class=2 hw=2 lldp=-1 requested=6.5W received=6.5W"
				  " status=0 shortfall=\"\" extra=";
	// The class file is unchanged, so only the extra power moves: 6.5 - 2.5 gives 4.0 W, then 6.5
	// - 1.5 gives 5.0 W.
	EXPECT_EQ(host_.lines(),
		  (Lines{"budget extra=4.0W", state + "4.0W history=0", "link", "reload cause=SIGHUP",
			 "budget extra=5.0W", state + "5.0W history=0", "link", "idle"}));

	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();
}

TEST_F(HostTest, SighupRunsPluginExitBeforeTheNextPluginInit)
{
	const std::string log = dir_.file("calls");
	const std::string conf = config("");
	ASSERT_TRUE(host_.start({"-p", POE_FAKE_PLUGIN, "-c", conf, "-u", "carol"},
				{{"FAKE_PLUGIN_LOG", log}, {"FAKE_PLUGIN_HW_CLASS", "2"}}));
	ASSERT_TRUE(host_.wait_lines(4));
	host_.send_signal(SIGHUP);
	// The first load accounts for four lines, so nine are reached only after the reload has
	// printed its own.
	ASSERT_TRUE(host_.wait_lines(9));
	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0);
	const std::string load = "plugin_init carol " + conf +
				 "\nplugin_init_dbus on the default context\n";
	// The first plugin_exit comes before the second plugin_init, and the stop adds one plugin_exit
	// for the second load.
	EXPECT_EQ(test::read_file(log), load + "plugin_exit\n" + load + "plugin_exit\n");
}

// A SIGHUP that comes while plugin_exit dispatches the main context: the
// reload under way ends first, then one more follows; none runs inside the
// other, where it would unload the code that plugin_exit is running.
TEST_F(HostTest, ASighupDuringPluginExitReloadsOnceAfterTheReload)
{
	const std::string log = dir_.file("calls");
	const std::string conf = config("");
	ASSERT_TRUE(host_.start({"-p", POE_FAKE_PLUGIN, "-c", conf, "-u", "erin"},
				{{"FAKE_PLUGIN_LOG", log},
				 {"FAKE_PLUGIN_HW_CLASS", "2"},
				 {"FAKE_PLUGIN_HANGUP_IN_EXIT", "1"}}));
	ASSERT_TRUE(host_.wait_lines(4));
	host_.send_signal(SIGHUP);
	ASSERT_TRUE(host_.wait_for_text("reload cause=SIGHUP", 10000, 2));
	// The load in the middle is not linked, so the second "link" line belongs to the third load. A
	// stop sent earlier could leave that load out of the log.
	ASSERT_TRUE(host_.wait_for_text("link", 10000, 2));
	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0);

	// Three loads are expected: init and link, init alone, then init and link again, with a
	// plugin_exit after each.
	const std::string init = "plugin_init erin " + conf + "\n";
	const std::string link = "plugin_init_dbus on the default context\n";
	// The load that the SIGHUP inside plugin_exit came into is not linked:
	// the reload it asked for comes first.
	EXPECT_EQ(test::read_file(log), init + link + "plugin_exit\n" + init + "plugin_exit\n" +
						init + link + "plugin_exit\n");
	const Lines lines = host_.lines();
	// Counted after the exit: one reload for the signal sent here and one for the signal raised in
	// plugin_exit, with no third.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "reload cause=SIGHUP"), 2);
}

// A reload asked for just before the stop: the stop wins, and no load is
// left without its plugin_exit.
TEST_F(HostTest, ASighupRightBeforeSigtermLeavesNoLoadWithoutPluginExit)
{
	const std::string log = dir_.file("calls");
	const std::string conf = config("");
	ASSERT_TRUE(host_.start({"-p", POE_FAKE_PLUGIN, "-c", conf, "-u", "frank"},
				{{"FAKE_PLUGIN_LOG", log}, {"FAKE_PLUGIN_HW_CLASS", "2"}}));
	ASSERT_TRUE(host_.wait_lines(4));
	host_.send_signal(SIGHUP);
	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0);

	const std::string load = "plugin_init frank " + conf +
				 "\nplugin_init_dbus on the default context\n";
	const std::string calls = test::read_file(log);
	// With no wait between the two signals, the stop may come before the reload or after it, so
	// one load or two are both accepted. In either case each plugin_init has its plugin_exit.
	EXPECT_TRUE(calls == load + "plugin_exit\n" ||
		    calls == load + "plugin_exit\n" + load + "plugin_exit\n")
		<< calls;
}

// Nobody reads the events any more: the host says so once, in its log, and
// goes on with its work; no SIGPIPE, no busy loop on the failing write.
TEST_F(HostTest, AClosedStandardOutputEndsTheEventsNotTheHost)
{
	std::ofstream(kSandbox / "poeclass") << "2\n";
	// --foreground copies the log to standard error, which is not merged here, so it can still be
	// read once standard output is closed.
	ASSERT_TRUE(host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", config("idle_power=2.5\n"),
				 "--foreground"}));
	ASSERT_TRUE(host_.wait_lines(3));
	host_.close_output();

	host_.send_signal(SIGHUP);  // a reload prints events
	ASSERT_TRUE(host_.wait_for_error_text("]: cannot write to standard output (Broken pipe);"
					      " no more events\n"))
		<< host_.error_output();
	// The reload's load is up: the next SIGHUP is a reload of its own, whose
	// events meet the closed output again.
	ASSERT_TRUE(host_.wait_for_error_text("]: starting plugin ", 10000, 2))
		<< host_.error_output();
	// The "starting plugin" messages count the loads: one at start-up, a second for the first
	// SIGHUP, a third for this one.
	host_.send_signal(SIGHUP);
	ASSERT_TRUE(host_.wait_for_error_text("]: starting plugin ", 10000, 3))
		<< host_.error_output();
	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	// A child ended by SIGPIPE would give -1 here.
	EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();
	const std::string err = host_.error_output();
	size_t warnings = 0;
	for (size_t at = err.find("cannot write to standard output"); at != std::string::npos;
	     at = err.find("cannot write to standard output", at + 1))
		++warnings;
	// Two reloads met the closed output, yet the warning may appear only once.
	EXPECT_EQ(warnings, 1u) << err;
	EXPECT_NE(err.find("]: stopped\n"), std::string::npos) << err;
}

}  // namespace
