// poe-host with the real plugin on a private system bus, the simulated LLDP
// daemon as its peer: one status line per change, budgets as they come, and
// a clean stop with the link up.
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "host_process.h"
#include "named_case.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path kSandbox = POE_HOST_SANDBOX;

// Files and /proc give no event: a tick wakes the waits to look again.
gboolean keep_waking(gpointer)
{
	return G_SOURCE_CONTINUE;
}

class HostLldp : public ::testing::Test {
protected:
	void SetUp() override
	{
		POE_SKIP_WITHOUT_DBUS_DAEMON();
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
	std::string config(const std::string &more = "")
	{
		return dir_.write("poe.conf", "[poe]\n"
					      "PowerClassPath=" + class_path_ + "\n"
					      "CameraPowerAllowedPath=" + allowed_path_ + "\n"
					      "RequestedPower=25.5\n"
					      "idle_power=4.5\n"
					      "TooLittlePower0=13;Class 3 power only\n"
					      "TooLittlePower1=20;Heater off\n" + more);
	}

	// The first exchange is over: the plugin subscribed before it, so a
	// signal sent from now on is heard. `load` counts the loads of the
	// plugin.
	void wait_until_listening(size_t load = 1)
	{
		ASSERT_TRUE(host_.wait_for_text("]: Added signal to handle change in poe allocation ",
						10000, load))
			<< host_.error_output();
	}

	// The host on the sandboxed plugin, its log copied into its output.
	bool start_host()
	{
		return host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", config(), "-u",
				    test::current_user_name(), "--foreground"},
				   {}, true);
	}

	// SIGTERM from outside is a clean stop.
	void stop_host()
	{
		host_.send_signal(SIGTERM);
		ASSERT_TRUE(host_.wait_exit());
		EXPECT_EQ(host_.exit_code(), 0) << host_.error_output();
	}

	// What reaches the camera: the `n`th full budget printed by the host and
	// 25.5 W as milliwatts in the allowed-power attribute, both within
	// `within_ms` from now.
	::testing::AssertionResult full_budget_within(int within_ms, size_t n = 1)
	{
		const gint64 start = g_get_monotonic_time();
		if (!host_.wait_for_text("budget extra=21.0W", within_ms, n))
			return ::testing::AssertionFailure()
			       << "no full budget within " << within_ms << " ms:\n"
			       << host_.error_output();
		const gint64 left = within_ms - (g_get_monotonic_time() - start) / 1000;
		const guint tick = g_timeout_add(10, keep_waking, nullptr);
		const bool written = test::wait_until(
			[&] { return test::read_file(allowed_path_) == "25500"; },
			static_cast<int>(std::max<gint64>(left, 1)));
		g_source_remove(tick);
		if (!written)
			return ::testing::AssertionFailure()
			       << "the attribute holds \"" << test::read_file(allowed_path_)
			       << "\" " << within_ms << " ms on";
		return ::testing::AssertionSuccess();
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
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();
	EXPECT_EQ(sim_.stats().last_request, 255);
	wait_until_listening();

	step("allocate 25.5", 6);
	// The host prints the budget before the plugin goes on to write the file.
	EXPECT_TRUE(test::wait_until([&] { return test::read_file(allowed_path_) == "25500"; }))
		<< test::read_file(allowed_path_);
	step("allocate 20", 8);
	step("allocate 25.5", 10);

	ASSERT_NO_FATAL_FAILURE(stop_host());

	const std::string head = " class=4 hw=3 lldp=4 requested=25.5W";
	EXPECT_EQ(host_.lines(),
		  (Lines{
			  "budget extra=8.5W",
			  "start class=3 hw=3 lldp=-1 requested=25.5W received=13.0W status=2"
			  " shortfall=\"Class 3 power only\" extra=8.5W history=0",
			  "link",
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

// The plugin follows the daemon by itself: a new owner of its name makes the
// host do nothing, whatever the class and the LLDP setting.
struct OwnerCase {
	const char *name;
	const char *hw_class;
	const char *setting;
};

using test::PrintTo;

class HostOwner : public HostLldp, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(HostOwner, ANewOwnerOfTheDaemonsNameReloadsNothing)
{
	const OwnerCase &c = GetParam();
	const std::string log = dir_.file("calls");
	const std::string conf = config(c.setting);
	ASSERT_TRUE(sim_.start());
	ASSERT_TRUE(host_.start({"-p", POE_FAKE_PLUGIN, "-c", conf, "-u", "dave"},
				{{"FAKE_PLUGIN_LOG", log}, {"FAKE_PLUGIN_HW_CLASS", c.hw_class}}));
	ASSERT_TRUE(host_.wait_for_text("change"));
	sim_.stop();
	test::Simulator restarted;
	ASSERT_TRUE(restarted.start());
	// The host's own loop goes on: a SIGHUP now is its first reload.
	host_.send_signal(SIGHUP);
	ASSERT_TRUE(host_.wait_for_text("idle"));
	ASSERT_NO_FATAL_FAILURE(stop_host());
	restarted.stop();

	const std::string load = "plugin_init dave " + conf +
				 "\nplugin_init_dbus on the default context\n";
	EXPECT_EQ(test::read_file(log), load + "plugin_exit\n" + load + "plugin_exit\n");
	const Lines lines = host_.lines();
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "reload cause=SIGHUP"), 1);
	ASSERT_GE(lines.size(), 3u);
	EXPECT_EQ(lines[2], "link");
}

INSTANTIATE_TEST_SUITE_P(
	Host, HostOwner,
	::testing::Values(OwnerCase{"Class3", "3", ""},
			  OwnerCase{"Class3WithLldpOff", "3", "UseLLDP=false\n"},
			  OwnerCase{"Class4", "4", ""}),
	test::case_name);

// An allocation beyond what the allowed-power attribute takes is not an
// allocation: the plugin ignores it, so neither the host nor the attribute
// sees it (the host's own bound, budget_bound, stays behind it), and the
// next good one is followed.
TEST_F(HostLldp, AnAllocationAbove25_5WReachesNeitherTheHostNorTheAttribute)
{
	ASSERT_TRUE(sim_.start({"--step", "allocation 12.9", "--step", "stable off"}));
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();
	wait_until_listening();

	step("allocate 25.5", 6);
	ASSERT_TRUE(sim_.run("allocate 30"));
	step("allocate 20", 8);
	ASSERT_NO_FATAL_FAILURE(stop_host());

	const std::string head = "change class=4 hw=3 lldp=4 requested=25.5W";
	const Lines lines = host_.lines();
	EXPECT_EQ(Lines(lines.begin() + 4, lines.end()),
		  (Lines{head + " received=25.5W status=0 shortfall=\"\" extra=8.5W history=0",
			 "budget extra=21.0W",
			 head + " received=20.0W status=2 shortfall=\"Heater off\" extra=21.0W"
				" history=1",
			 "budget extra=15.5W"}));
	EXPECT_EQ(host_.error_output().find("refused extra power"), std::string::npos)
		<< host_.error_output();
	EXPECT_EQ(test::read_file(allowed_path_), "25500" "20000");
}

// What a leak of the plugin's loads would show: descriptors, and the
// mappings of the plugin's file.
struct Held {
	size_t descriptors = 0;
	size_t plugin_mappings = 0;
	bool operator==(const Held &) const = default;
};

// The process's Unix sockets that stay: every one but the unconnected
// datagram socket that glibc's syslog opens and closes again inside each
// call when /dev/log is missing. Read after the descriptors, so that one
// closed meanwhile is not listed either.
std::set<std::string> lasting_sockets(const std::string &pid)
{
	std::set<std::string> sockets;
	std::ifstream unix_sockets("/proc/" + pid + "/net/unix");
	std::string line;
	std::getline(unix_sockets, line);  // the heading
	while (std::getline(unix_sockets, line)) {
		std::istringstream words(line);
		std::string num, refs, protocol, flags, type, state, inode;
		if (words >> num >> refs >> protocol >> flags >> type >> state >> inode &&
		    !(type == "0002" && state == "01"))
			sockets.insert("socket:[" + inode + "]");
	}
	return sockets;
}

Held held_by(const std::string &pid)
{
	Held held;
	std::error_code error;
	std::vector<std::string> targets;
	for (auto it = fs::directory_iterator("/proc/" + pid + "/fd", error);
	     !error && it != fs::directory_iterator(); it.increment(error)) {
		std::error_code unread;
		targets.push_back(fs::read_symlink(it->path(), unread).string());
	}
	const std::set<std::string> lasting = lasting_sockets(pid);
	for (const std::string &target : targets)
		held.descriptors += target.rfind("socket:", 0) != 0 || lasting.count(target);
	const std::string plugin = fs::path(POE_HOST_SANDBOX_PLUGIN).filename().string();
	std::ifstream maps("/proc/" + pid + "/maps");
	for (std::string line; std::getline(maps, line);)
		if (line.find(plugin) != std::string::npos)
			++held.plugin_mappings;
	return held;
}

// A round trip to the host's own connection (GDBus answers Peer.Ping in
// its worker thread): what that thread still did for the calls before,
// such as dropping a synchronous call's context and its eventfd, is done.
bool ping_host(const std::string &pid)
{
	GDBusConnection *bus = test::system_bus();
	g_autoptr(GVariant) names = g_dbus_connection_call_sync(
		bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
		"ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
		nullptr);
	if (!names)
		return false;
	g_autoptr(GVariantIter) iter = nullptr;
	g_variant_get(names, "(as)", &iter);
	const char *name = nullptr;
	while (g_variant_iter_next(iter, "&s", &name)) {
		if (name[0] != ':')
			continue;
		g_autoptr(GVariant) owner_pid = g_dbus_connection_call_sync(
			bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
			"GetConnectionUnixProcessID", g_variant_new("(s)", name),
			G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
		guint32 id = 0;
		if (!owner_pid)
			continue;
		g_variant_get(owner_pid, "(u)", &id);
		if (std::to_string(id) != pid)
			continue;
		g_autoptr(GVariant) pong = g_dbus_connection_call_sync(
			bus, name, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
			G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
		return pong != nullptr;
	}
	return false;
}

std::ostream &operator<<(std::ostream &out, const Held &held)
{
	return out << held.descriptors << " descriptors, " << held.plugin_mappings
		   << " mappings of the plugin";
}

// Signals sent from the test's main loop, one per millisecond.
struct Burst {
	pid_t pid;
	int left;

	static gboolean send(gpointer data)
	{
		auto *burst = static_cast<Burst *>(data);
		(void)kill(burst->pid, SIGHUP);
		return --burst->left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
	}
};

size_t count_of(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}

// What the host said, its log merged in order: the last reload is over with
// nothing queued after it ("idle"), and its load listens (the plugin's
// "Added signal" line came after that reload).
bool host_settled(const std::string &output)
{
	const size_t reload = output.rfind("\nreload cause=");
	const size_t idle = output.rfind("\nidle\n");
	const size_t listening = output.rfind("]: Added signal to handle change in poe allocation ");
	return reload != std::string::npos && idle != std::string::npos && idle > reload &&
	       listening != std::string::npos && listening > reload;
}

// SIGHUPs 1 ms apart, many of them while plugin_exit waits for the proxy
// creation of the load before and dispatches the main context: no reload
// runs inside another, so none leaks, and the last load follows PoeStable.
TEST_F(HostLldp, ABurstOfSighupsLeavesOneLoadThatFollowsPoeStable)
{
	ASSERT_TRUE(sim_.start({"--step", "allocation 12.9", "--step", "stable off"}));
	ASSERT_TRUE(start_host());
	ASSERT_TRUE(host_.wait_lines(4)) << host_.error_output();
	wait_until_listening();
	const std::string pid = host_.pid();
	ASSERT_TRUE(ping_host(pid));
	const Held before = held_by(pid);
	ASSERT_GT(before.plugin_mappings, 0u);

	Burst burst{static_cast<pid_t>(std::stol(pid)), 400};
	const guint sender = g_timeout_add(1, Burst::send, &burst);
	const bool sent = test::wait_until([&] { return burst.left == 0; }, 60000);
	if (!sent)
		g_source_remove(sender);
	ASSERT_TRUE(sent);

	// A SIGHUP sent last may still be on its way to the host's main loop
	// when the host says it is idle, and its reload would swallow the
	// signal: a PoeStable counts only when no reload came after it, else
	// it is sent again once the host is idle again. The burst is over, so
	// this ends.
	const guint tick = g_timeout_add(10, keep_waking, nullptr);
	bool followed = false;
	int attempts = 0;
	while (!followed && attempts < 10) {
		++attempts;
		ASSERT_TRUE(test::wait_until([&] { return host_settled(host_.error_output()); },
					     60000))
			<< host_.error_output();
		const std::string said = host_.error_output();
		const size_t reloads = count_of(said, "\nreload cause=");
		const size_t budgets = count_of(said, "\nbudget extra=21.0W\n");
		ASSERT_TRUE(sim_.run("allocate 25.5"));
		bool reloaded = false;
		ASSERT_TRUE(test::wait_until(
			[&] {
				const std::string now = host_.error_output();
				reloaded = count_of(now, "\nreload cause=") > reloads;
				followed = !reloaded &&
					   count_of(now, "\nbudget extra=21.0W\n") > budgets &&
					   test::read_file(allowed_path_) == "25500";
				return reloaded || followed;
			},
			10000))
			<< host_.error_output() << "\nattribute: " << test::read_file(allowed_path_);
	}
	EXPECT_TRUE(followed) << attempts << " tries\n" << host_.error_output();
	Held after;
	EXPECT_TRUE(test::wait_until(
		[&] {
			after = held_by(pid);
			return after == before;
		},
		60000))
		<< "before: " << before << "; after: " << after;
	g_source_remove(tick);

	const Lines lines = host_.lines();
	EXPECT_GT(std::count(lines.begin(), lines.end(), "reload cause=SIGHUP"), 0);
	ASSERT_NO_FATAL_FAILURE(stop_host());
	const std::string output = host_.error_output();
	EXPECT_EQ(output.find("CRITICAL"), std::string::npos) << output;
	EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

// The bus goes away under the host: a failure, said and reported by the
// exit status, not GLib's SIGTERM taken for a clean stop.
TEST_F(HostLldp, ALostSystemBusEndsTheHostWithAFailure)
{
	test::TempDir bus_dir;
	test::Daemon bus = test::start_daemon(POE_TEST_BUS_CONF, bus_dir.path().string());
	ASSERT_FALSE(bus.address.empty());
	ASSERT_TRUE(host_.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", config(), "-u",
				 test::current_user_name(), "--foreground"},
				{{"DBUS_SYSTEM_BUS_ADDRESS", bus.address}}, true));
	ASSERT_TRUE(host_.wait_lines(3)) << host_.error_output();
	EXPECT_EQ(host_.lines().back(), "link");
	// The plugin's link is up (no daemon on this bus), so the bus goes away
	// under a host at rest.
	wait_until_listening();

	test::stop_daemon(bus);
	const gint64 stopped = g_get_monotonic_time();
	ASSERT_TRUE(host_.wait_exit());
	EXPECT_LT(g_get_monotonic_time() - stopped, gint64{test::device_ms(1000)} * 1000);
	EXPECT_EQ(host_.exit_code(), 5);
	EXPECT_NE(host_.error_output().find("]: lost the system bus"), std::string::npos)
		<< host_.error_output();
}

}  // namespace
