// The simulator program on a private bus: its timeline, scenario files,
// standard input, control interface, event lines and exit codes.
#include <algorithm>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "test_support.h"

namespace {

using test::kBusName;
using test::kInterface;
using test::kObjectPath;

// Starts the simulator program on a private bus and acts as its client, comparing replies,
// signals, printed event lines and exit status. Steps reach the program by four routes: command
// line, scenario file, standard input and the control interface. A test has to start the simulator
// before it calls it, and has to ask for captured output or a piped input before that start. The
// SimArguments tests use no fixture and run the program to its end against an address where no bus
// listens.
class Sim : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Comes before the bus is asked for, so a machine without the daemon skips the test. The
		// assertion after it keeps a test body from running with a null connection.
		POE_SKIP_WITHOUT_DBUS_DAEMON();
		ASSERT_NE(test::system_bus(), nullptr);
	}
	// Runs after a failed assertion too, so a simulator left over from one test does not hold the
	// bus name in the next.
	void TearDown() override { sim_.stop(); }

	// GetPoeInfo as a client sees it, printed; "" after an error.
	std::string poe_info(std::string *error = nullptr)
	{
		g_autoptr(GError) call_error = nullptr;
		g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
			test::system_bus(), kBusName, kObjectPath, kInterface, "GetPoeInfo", nullptr,
			nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &call_error);
		if (!reply) {
			if (error)
				*error = call_error->message;
			return "";
		}
		// TRUE asks for type annotations, which is why the expected texts say "uint32 2" while the
		// simulator's own event lines show a plain 2.
		g_autofree char *text = g_variant_print(reply, TRUE);
		return text;
	}

	// Takes tenths of a watt and returns whether the call was answered without an error. The error
	// itself is dropped.
	bool request(int deciwatts)
	{
		g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
			test::system_bus(), kBusName, kObjectPath, kInterface, "SetPoeRequested",
			g_variant_new("(i)", deciwatts), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
			nullptr, nullptr);
		return reply != nullptr;
	}

	// Takes over the floating reference of args through the call, so callers pass g_variant_new
	// directly and do not unref it. False means that the simulator refused the call or that it
	// failed.
	bool control(const char *method, GVariant *args)
	{
		g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
			test::system_bus(), kBusName, kObjectPath, test::kSimControl, method, args,
			nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
		return reply != nullptr;
	}

	test::TempDir dir_;
	test::Simulator sim_;
};

TEST_F(Sim, RunsItsTimelineAndQuits)
{
	// Subscribed before the simulator starts, so the signal due at 0.2s cannot be missed.
	test::SignalProbe probe(test::system_bus());
	ASSERT_TRUE(sim_.start({"--step", "stable on", "--at", "0.2s allocate 25.5", "--at",
				"0.4s quit"}));
	ASSERT_TRUE(probe.wait_for(1));
	EXPECT_EQ(probe.last_body(), "(255,)");
	int status = -1;
	ASSERT_TRUE(sim_.wait_exit(&status));
	EXPECT_EQ(status, 0);
}

// The change leaves right behind the next reply (a value or an error), and
// only once: the event lines show nothing between the two.
TEST_F(Sim, AllocatesRightAfterTheNextPoeInfoReply)
{
	sim_.capture_stdout();
	ASSERT_TRUE(sim_.start({"--step", "allocation 25.5", "--step", "allocate-after-get 20"}));
	test::SignalProbe probe(test::system_bus());
	EXPECT_EQ(poe_info(), "(true, uint32 2, 255, 0, false, 0)");
	ASSERT_TRUE(probe.wait_for(1));
	EXPECT_EQ(probe.last_body(), "(200,)");
	EXPECT_EQ(poe_info(), "(true, uint32 2, 200, 0, false, 0)");

	// Arms an error and a change together, to show that an error reply also lets the change go
	// out.
	ASSERT_TRUE(sim_.run("fail-once get"));
	ASSERT_TRUE(sim_.run("allocate-after-get 12"));
	std::string error;
	EXPECT_EQ(poe_info(&error), "");
	ASSERT_TRUE(probe.wait_for(2));
	EXPECT_EQ(probe.last_body(), "(120,)");
	EXPECT_EQ(poe_info(), "(true, uint32 2, 120, 0, false, 0)");
	// The printed lines travel separately from the bus replies. Waiting for the last one makes
	// sure that the earlier ones are in the output before it is searched.
	ASSERT_TRUE(sim_.wait_for_output("reply GetPoeInfo (true, 2, 120, 0, false, 0)"));
	// The reply just above was the third successful one and brought no further signal, so each
	// change goes out once.
	EXPECT_EQ(probe.count(), 2);

	const std::vector<std::string> &out = sim_.output();
	for (const char *reply : {"reply GetPoeInfo (true, 2, 255, 0, false, 0)",
				  "error GetPoeInfo com.vexo.linkneg.Error.Failed: simulated failure"}) {
		// Finds the reply line, makes sure two more lines follow it, and then checks that they are
		// the state change and the signal with nothing in between.
		const auto at = std::find(out.begin(), out.end(), reply);
		ASSERT_NE(at, out.end()) << reply;
		ASSERT_LT(at + 2, out.end()) << reply;
		EXPECT_EQ(at[1].rfind("state version=2 allocated=", 0), 0u) << at[1];
		EXPECT_EQ(at[2].rfind("signal PoeStable (", 0), 0u) << at[2];
	}
}

TEST_F(Sim, AnswersFromItsStateAndRecordsTheRequest)
{
	ASSERT_TRUE(sim_.start({"--step", "allocation 13", "--step", "stable on"}));
	EXPECT_EQ(poe_info(), "(true, uint32 2, 130, 0, true, 0)");
	ASSERT_TRUE(request(129));
	EXPECT_EQ(poe_info(), "(true, uint32 2, 130, 129, true, 0)");
	const test::SimStats stats = sim_.stats();
	EXPECT_EQ(stats.set_calls, 1u);
	EXPECT_EQ(stats.last_request, 129);
	// Just the two GetPoeInfo calls made above; reading the statistics does not add to the count.
	EXPECT_EQ(stats.get_calls, 2u);

	// The arguments are version, allocated, requested and stable, in that order, as the next reply
	// shows.
	ASSERT_TRUE(control("SetState", g_variant_new("(uiib)", 1u, 40, 41, FALSE)));
	EXPECT_EQ(poe_info(), "(true, uint32 1, 40, 41, false, 0)");
}

TEST_F(Sim, FailsOnRequest)
{
	ASSERT_TRUE(sim_.start({"--step", "fail set out of budget"}));
	EXPECT_FALSE(request(100));
	// The statistics record the amount asked for even when the call fails, while the state
	// reported by GetPoeInfo keeps its old requested value of 0.
	EXPECT_EQ(sim_.stats().last_request, 100) << "counted all the same";
	EXPECT_EQ(poe_info(), "(true, uint32 2, 0, 0, false, 0)") << "not taken";

	ASSERT_TRUE(control("FailNext", g_variant_new("(ss)", "get", "once only")));
	std::string error;
	EXPECT_EQ(poe_info(&error), "");
	EXPECT_EQ(error, "GDBus.Error:com.vexo.linkneg.Error.Failed: once only");
	EXPECT_NE(poe_info(), "");

	ASSERT_TRUE(sim_.run("ok set"));
	EXPECT_TRUE(request(100));
	EXPECT_FALSE(control("FailNext", g_variant_new("(ss)", "put", "")));
	EXPECT_FALSE(control("Run", g_variant_new("(s)", "allocate lots")));
}

// A step's text is UTF-8 whatever the locale: taken as given from the
// command line, refused through the control interface when out of range.
TEST_F(Sim, TakesUtf8StepsAndRefusesLateTimes)
{
	ASSERT_TRUE(sim_.start({"--step", "fail get caf\xc3\xa9 \xe2\x80\x94 no power"}));
	std::string error;
	EXPECT_EQ(poe_info(&error), "");
	EXPECT_EQ(error, "GDBus.Error:com.vexo.linkneg.Error.Failed: caf\xc3\xa9 \xe2\x80\x94 no power");
	// The two times are one millisecond apart, on either side of the limit. The accepted quit lies
	// weeks ahead, so the simulator keeps serving for the rest of the test.
	EXPECT_FALSE(control("Run", g_variant_new("(s)", "at 4294967.296s quit")));
	EXPECT_TRUE(control("Run", g_variant_new("(s)", "at 4294967.295s quit")));
	EXPECT_EQ(poe_info(&error), "") << "still serving";
}

TEST_F(Sim, RepliesWithAnyBodyWhenTold)
{
	ASSERT_TRUE(sim_.start({"--step", "reply-raw (true, 2)"}));
	EXPECT_EQ(poe_info(), "(true, 2)");
	ASSERT_TRUE(sim_.run("reply-raw off"));
	EXPECT_EQ(poe_info(), "(true, uint32 2, 0, 0, false, 0)");

	test::SignalProbe probe(test::system_bus());
	ASSERT_TRUE(sim_.run("emit-raw ('x', 1)"));
	ASSERT_TRUE(probe.wait_for(1));
	EXPECT_EQ(probe.last_body(), "('x', 1)");
	ASSERT_TRUE(control("EmitPoeStable", g_variant_new("(i)", -3)));
	ASSERT_TRUE(probe.wait_for(2));
	EXPECT_EQ(probe.last_body(), "(-3,)");
}

TEST_F(Sim, RepliesLateWhenTold)
{
	ASSERT_TRUE(sim_.start({"--step", "delay get 200"}));
	const gint64 start = g_get_monotonic_time();
	EXPECT_NE(poe_info(), "");
	// The clock counts microseconds, so 200 ms is 200 * 1000. Only a lower bound is checked,
	// because a busy machine can make the reply later but not earlier.
	EXPECT_GE(g_get_monotonic_time() - start, 200 * 1000);
}

TEST_F(Sim, ReadsAScenarioFileAndPrintsEachEvent)
{
	const std::string scenario = dir_.write("timeline", "# a comment\n\nversion 1\n"
							    "at 100ms emit 42\n");
	sim_.capture_stdout();
	ASSERT_TRUE(sim_.start({"--scenario", scenario}));
	// The call must wait for the signal, because the whole output is compared in order below. Made
	// earlier, its lines could land between the scheduled step and the signal.
	ASSERT_TRUE(sim_.wait_for_output("signal PoeStable (42,)"));
	EXPECT_NE(poe_info(), "");
	ASSERT_TRUE(sim_.wait_for_output("reply GetPoeInfo (true, 1, 0, 0, false, 0)"));
	// Steps without a time run before the ready line and timed ones are scheduled after it. The
	// comment and the blank line in the file leave no trace.
	const std::vector<std::string> expected = {
		"step version 1",
		"state version=1 allocated=0 requested=0 stable=false",
		"ready " + sim_.unique_name(),
		"scheduled at 100ms emit 42",
		"step at 100ms emit 42",
		"signal PoeStable (42,)",
		"call GetPoeInfo",
		"reply GetPoeInfo (true, 1, 0, 0, false, 0)",
	};
	EXPECT_EQ(sim_.output(), expected);
}

TEST_F(Sim, TakesStepsFromStandardInput)
{
	sim_.pipe_stdin();
	ASSERT_TRUE(sim_.start({"--stdin"}));
	test::SignalProbe probe(test::system_bus());
	// The unknown first line must not end the program or block the next one. The 7 watts arrive as
	// 70 tenths.
	ASSERT_TRUE(sim_.write_stdin("nonsense\nallocate 7\n"));
	ASSERT_TRUE(probe.wait_for(1));
	EXPECT_EQ(probe.last_body(), "(70,)");
	ASSERT_TRUE(sim_.write_stdin("quit\n"));
	int status = -1;
	ASSERT_TRUE(sim_.wait_exit(&status));
	EXPECT_EQ(status, 0);
}

TEST_F(Sim, ASecondSimulatorCannotTakeTheName)
{
	ASSERT_TRUE(sim_.start());
	// Should it get the name, it ends at once instead of serving.
	const test::SimRun run = test::run_simulator(
		{"--address", test::private_bus_address(), "--at", "0s quit"});
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.out.find("name-lost com.vexo.linkneg"), std::string::npos) << run.out;
}

TEST(SimArguments, BadStepsEndWithStatusTwoAndSayWhere)
{
	test::TempDir dir;
	const std::string scenario = dir.write("bad", "stable on\nallocate much\n");
	const std::string latin1 = dir.write("latin1", "# caf\xe9 is fine here\nfail get caf\xe9\n");
	struct {
		std::vector<std::string> args;
		// Only a part of the message, because scenario errors start with the path of a temporary
		// directory. The number after the colon is the line in the file, counted from 1 with
		// comments included.
		const char *where;
	} const cases[] = {
		{{"--scenario", scenario}, ":2: expected a power in watts"},
		{{"--step", "launch"}, "--step: unknown command: launch"},
		{{"--at", "soon quit"}, "--at: expected a time"},
		{{"--scenario", dir.file("missing")}, "missing"},
		{{"extra"}, "unexpected argument: extra"},
		{{"--scenario", latin1}, "latin1:2: the step is not valid UTF-8: fail get caf"},
		{{"--step", "fail set \xff"}, "--step: the step is not valid UTF-8: fail set"},
		{{"--at", "4294967.296s quit"}, "--at: time out of range"},
		{{"--step", "at 4294967296ms allocate 25.5"}, "--step: time out of range"},
	};
	for (const auto &c : cases) {
		// Nothing listens at this address. Ending with status 2 rather than 1 therefore shows that
		// the arguments and steps are checked before the program tries to connect.
		std::vector<std::string> args = {"--address", "unix:path=" + dir.file("no-bus")};
		args.insert(args.end(), c.args.begin(), c.args.end());
		const test::SimRun run = test::run_simulator(args);
		EXPECT_EQ(run.status, 2) << c.where;
		EXPECT_NE(run.err.find(c.where), std::string::npos) << run.err;
	}
}

TEST(SimArguments, AnUnreachableBusEndsWithStatusOne)
{
	test::TempDir dir;
	// With no bad argument to stop it, the program gets as far as connecting, and that failure has
	// its own status of 1.
	const test::SimRun run = test::run_simulator({"--address", "unix:path=" + dir.file("no-bus")});
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("cannot connect to the bus"), std::string::npos) << run.err;
}

}  // namespace
