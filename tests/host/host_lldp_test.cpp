// poe-host with the real plugin on a private system bus, the simulated LLDP
// daemon as its peer: one status line per change, budgets as they come, and
// a clean stop with the link up.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "host_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path kSandbox = POE_HOST_SANDBOX;

class HostLldp : public ::testing::Test {
protected:
	void SetUp() override
	{
		fs::remove_all(kSandbox);
		fs::create_directories(kSandbox);
		ASSERT_NE(test::system_bus(), nullptr);
		class_path_ = dir_.write("sys/class", "3\n");
		allowed_path_ = dir_.file("sys/power_allowed");
	}
	void TearDown() override
	{
		sim_.stop();
		fs::remove_all(kSandbox);
	}

	// A camera whose class attribute holds 3, asking for 25.5 W.
	std::string config()
	{
		return dir_.write("poe.conf", "[poe]\n"
					      "PowerClassPath=" + class_path_ + "\n"
					      "CameraPowerAllowedPath=" + allowed_path_ + "\n"
					      "RequestedPower=25.5\n"
					      "idle_power=4.5\n"
					      "TooLittlePower0=13;Class 3 power only\n"
					      "TooLittlePower1=20;Heater off\n");
	}

	// The first exchange is over: the plugin subscribed before it, so a
	// signal sent from now on is heard.
	void wait_until_listening()
	{
		ASSERT_TRUE(host_.wait_for_text("]: Added signal to handle change in poe allocation "))
			<< host_.error_output();
	}

	// Runs a step in the simulator and waits for the host's next lines.
	void step(const std::string &text, size_t lines_after)
	{
		SCOPED_TRACE(text);
		ASSERT_TRUE(sim_.run(text));
		ASSERT_TRUE(host_.wait_lines(lines_after)) << host_.error_output();
	}

	test::TempDir dir_;
	std::string class_path_;
	std::string allowed_path_;
	test::Simulator sim_;
	test::HostProcess host_;
};

TEST_F(HostLldp, PrintsOneStatusLinePerChangeAndStopsOnSigterm)
{
	// The daemon's first answer: 12.9 W, not yet stable.
	ASSERT_TRUE(sim_.start({"--step", "allocation 12.9", "--step", "stable off"}));
	ASSERT_TRUE(host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", config(), "-u",
				 test::current_user_name(), "--foreground"},
				{}, true));
	ASSERT_TRUE(host_.wait_lines(3)) << host_.error_output();
	EXPECT_EQ(sim_.stats().last_request, 255);
	wait_until_listening();

	step("allocate 25.5", 5);
	// The host prints the budget before the plugin goes on to write the file.
	EXPECT_TRUE(test::wait_until([&] { return test::read_file(allowed_path_) == "25500"; }))
		<< test::read_file(allowed_path_);
	step("allocate 20", 7);
	step("allocate 25.5", 9);

	host_.send_signal(SIGTERM);
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();

	const std::string head = " class=4 hw=3 lldp=4 requested=25.5W";
	EXPECT_EQ(host_.lines(),
		  (Lines{
			  "budget extra=8.5W",
			  "start class=3 hw=3 lldp=-1 requested=25.5W received=13.0W status=2"
			  " shortfall=\"Class 3 power only\" extra=8.5W history=0",
			  "change class=3 hw=3 lldp=3 requested=25.5W received=12.9W status=2"
			  " shortfall=\"\" extra=8.5W history=0",
			  "change" + head + " received=25.5W status=0 shortfall=\"\" extra=8.5W history=0",
			  "budget extra=21.0W",
			  "change" + head +
				  " received=20.0W status=2 shortfall=\"Heater off\" extra=21.0W history=1",
			  "budget extra=15.5W",
			  "change" + head + " received=25.5W status=0 shortfall=\"\" extra=15.5W history=1",
			  "budget extra=21.0W",
		  }));
	const std::string history = test::read_file((kSandbox / "persistent/negotiation_log").string());
	EXPECT_EQ(history.rfind("SW\t20.0\t", 0), 0u) << history;
	EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
	// Each allowed power is one write at the stream's position; a regular
	// file keeps them side by side where a sysfs attribute takes each whole.
	EXPECT_EQ(test::read_file(allowed_path_), "25500" "20000" "25500");
}

}  // namespace
