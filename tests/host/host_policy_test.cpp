// The installed unit and D-Bus policy together, on a bus that denies by
// default as the system bus does: the unit's account talks to the LLDP
// daemon as the plugin needs and no further, and no other account can
// reach the daemon's methods or pass a PoeStable off as the daemon's.
// Accounts are switched in the children, so the test must run as root.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "host_process.h"
#include "named_case.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSandbox = POE_HOST_SANDBOX;
// Where the unit's account does not exist (it is made on the device, by the
// package's sysusers.d file), this one stands in for it.
constexpr char kStandIn[] = "daemon";
constexpr char kOther[] = "nobody";

struct Account {
	std::string name;
	unsigned ids[2] = {};  // uid, gid
};

std::optional<Account> find_account(const std::string &name)
{
	const passwd *pw = getpwnam(name.c_str());
	if (!pw)
		return std::nullopt;
	return Account{name, {pw->pw_uid, pw->pw_gid}};
}

std::vector<std::string> peer_command(const std::string &address,
				      const std::vector<std::string> &args)
{
	std::vector<std::string> words = test::target_command(POE_BUS_PEER);
	words.push_back(address);
	words.insert(words.end(), args.begin(), args.end());
	return words;
}

// Runs the bus peer as `who` to its end; its standard output, trimmed.
std::string run_peer(const Account &who, const std::string &address,
		     const std::vector<std::string> &args)
{
	std::vector<std::string> words = peer_command(address, args);
	std::vector<char *> argv = test::argv_of(words);
	Account copy = who;
	g_autofree char *out = nullptr;
	g_autoptr(GError) error = nullptr;
	if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, test::drop_to, copy.ids,
			  &out, nullptr, nullptr, &error)) {
		ADD_FAILURE() << "cannot run the bus peer: " << error->message;
		return "";
	}
	return g_strstrip(out);
}

// The bus peer listening as some account, its lines collected.
class Listener {
public:
	~Listener()
	{
		if (process_) {
			g_subprocess_send_signal(process_, SIGTERM);
			(void)test::wait_until([this] { return out_.ended(); });
		}
		g_clear_object(&process_);
	}

	bool start(const Account &who, const std::string &address)
	{
		std::vector<std::string> words = peer_command(address, {"listen"});
		const std::vector<char *> argv = test::argv_of(words);
		who_ = who;
		g_autoptr(GSubprocessLauncher) launcher =
			g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
		g_subprocess_launcher_set_child_setup(launcher, test::drop_to, who_.ids, nullptr);
		g_autoptr(GError) error = nullptr;
		process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
		if (!process_) {
			ADD_FAILURE() << "cannot start the listener: " << error->message;
			return false;
		}
		out_.start(g_subprocess_get_stdout_pipe(process_));
		const std::vector<std::string> &lines = out_.lines();
		return test::wait_until([&] { return !lines.empty() || out_.ended(); }) &&
		       !lines.empty() && lines[0].rfind("listening ", 0) == 0;
	}
	std::string unique_name() const { return out_.lines().at(0).substr(10); }
	// The signals heard, in order.
	std::vector<std::string> signals() const
	{
		return {out_.lines().begin() + 1, out_.lines().end()};
	}
	bool wait_for_signals(size_t n)
	{
		return test::wait_until([&] { return signals().size() >= n || out_.ended(); }) &&
		       signals().size() >= n;
	}

private:
	Account who_;
	GSubprocess *process_ = nullptr;
	test::LineReader out_;
};

class HostPolicy : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "switching accounts needs root";
		POE_SKIP_WITHOUT_DBUS_DAEMON();
		const std::string unit = test::read_file(POE_HOST_UNIT);
		std::smatch user;
		ASSERT_TRUE(std::regex_search(unit, user, std::regex(R"(\nUser=(\S+)\n)"))) << unit;
		const std::string unit_user = user[1];
		std::string policy = test::read_file(POE_HOST_POLICY);
		const std::string named = "<policy user=\"" + unit_user + "\">";
		ASSERT_NE(policy.find(named), std::string::npos) << "the policy does not name " << unit_user;

		auto host = find_account(unit_user);
		if (!host) {
			policy = std::regex_replace(policy, std::regex(named),
						    std::string("<policy user=\"") + kStandIn + "\">");
			host = find_account(kStandIn);
		}
		ASSERT_TRUE(host);
		host_account_ = *host;
		auto other = find_account(kOther);
		ASSERT_TRUE(other);
		other_account_ = *other;

		// The accounts reach the socket and the files through it.
		ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
		dir_.write("policy.conf", policy);
		// The daemon's own package lets it take its name; here the
		// simulator, run by the test.
		dir_.write("daemon.conf",
			   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration"
			   " 1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
			   "busconfig.dtd\">\n<busconfig><policy user=\"" +
				   test::current_user_name() +
				   "\"><allow own=\"com.vexo.linkneg\"/></policy></busconfig>\n");
		const std::string config =
			dir_.write("bus.conf", test::read_file(POE_STRICT_BUS_CONF));
		bus_ = test::start_daemon(config, dir_.path().string());
		ASSERT_FALSE(bus_.address.empty());
		g_autoptr(GError) error = nullptr;
		connection_ = g_dbus_connection_new_for_address_sync(
			bus_.address.c_str(),
			static_cast<GDBusConnectionFlags>(
				G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
				G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
			nullptr, nullptr, &error);
		ASSERT_NE(connection_, nullptr) << error->message;
	}

	void TearDown() override
	{
		sim_.stop();
		test::close_then_stop(&connection_, bus_);
		fs::remove_all(kSandbox);
	}

	const Account &account(bool host) const { return host ? host_account_ : other_account_; }

	test::TempDir dir_;
	Account host_account_;
	Account other_account_;
	test::Daemon bus_;
	GDBusConnection *connection_ = nullptr;
	test::Simulator sim_;
};

struct AccessCase {
	const char *name;
	bool host_account;
	std::vector<std::string> command;
	const char *outcome;
};

using test::PrintTo;

class HostPolicyAccess : public HostPolicy, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(HostPolicyAccess, TheHostAccountHasTheTwoMethodsAndNoOneElseHasAny)
{
	const AccessCase &c = GetParam();
	ASSERT_TRUE(sim_.start({}, connection_, bus_.address));
	EXPECT_EQ(run_peer(account(c.host_account), bus_.address, c.command), c.outcome);
}

constexpr char kDenied[] = "org.freedesktop.DBus.Error.AccessDenied";

INSTANTIATE_TEST_SUITE_P(
	Host, HostPolicyAccess,
	::testing::Values(
		AccessCase{"HostCallsSetPoeRequested", true, {"call", "SetPoeRequested"}, "ok"},
		AccessCase{"HostCallsGetPoeInfo", true, {"call", "GetPoeInfo"}, "ok"},
		AccessCase{"HostCallsAnotherMember", true, {"call", "SetPoeAllocated"}, kDenied},
		AccessCase{"HostIntrospects",
			   true,
			   {"call", "Introspect", "org.freedesktop.DBus.Introspectable"},
			   kDenied},
		AccessCase{"HostTakesTheName", true, {"own"}, kDenied},
		AccessCase{"OtherCallsSetPoeRequested", false, {"call", "SetPoeRequested"}, kDenied},
		AccessCase{"OtherCallsGetPoeInfo", false, {"call", "GetPoeInfo"}, kDenied},
		AccessCase{"OtherTakesTheName", false, {"own"}, kDenied}),
	test::case_name);

// A listener of the host's account that takes PoeStable from any sender, so
// that only the bus's policy stands between it and a fake.
TEST_F(HostPolicy, OnlyTheDaemonsPoeStableReachesTheHostAccount)
{
	ASSERT_TRUE(sim_.start({}, connection_, bus_.address));
	Listener listener;
	ASSERT_TRUE(listener.start(host_account_, bus_.address));
	EXPECT_EQ(run_peer(other_account_, bus_.address, {"emit", "1"}), "sent");
	EXPECT_EQ(run_peer(other_account_, bus_.address, {"emit", "2", listener.unique_name()}),
		  "sent");
	EXPECT_EQ(run_peer(host_account_, bus_.address, {"emit", "3"}), "sent");

	ASSERT_TRUE(sim_.run("emit 255"));
	ASSERT_TRUE(listener.wait_for_signals(1));
	EXPECT_EQ(listener.signals(),
		  std::vector<std::string>{"signal " + sim_.unique_name() + " (255,)"});
}

TEST_F(HostPolicy, TheHostAsTheAccountNegotiatesAndFollowsPoeStable)
{
	const unsigned uid = host_account_.ids[0], gid = host_account_.ids[1];
	// The history's directory, as the package's tmpfiles.d line makes it.
	fs::remove_all(kSandbox);
	fs::create_directories(kSandbox / "persistent");
	ASSERT_EQ(chown((kSandbox / "persistent").c_str(), uid, gid), 0);
	const std::string class_path = dir_.write("class", "3\n");
	const std::string allowed_path = dir_.write("power_allowed", "");
	ASSERT_EQ(chown(allowed_path.c_str(), uid, gid), 0);
	const std::string conf = dir_.write("poe.conf", "[poe]\n"
						       "PowerClassPath=" + class_path + "\n"
						       "CameraPowerAllowedPath=" + allowed_path + "\n"
						       "RequestedPower=25.5\n"
						       "idle_power=4.5\n");

	ASSERT_TRUE(sim_.start({"--step", "allocation 12.9"}, connection_, bus_.address));
	test::HostProcess host;
	host.run_as(uid, gid);
	ASSERT_TRUE(host.start({"-p", POE_HOST_SANDBOX_PLUGIN, "-c", conf, "-u",
				host_account_.name, "--foreground"},
			       {{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address}}, true));
	ASSERT_TRUE(host.wait_lines(4)) << host.error_output();
	EXPECT_EQ(host.lines()[3], "change class=3 hw=3 lldp=3 requested=25.5W received=12.9W"
				   " status=2 shortfall=\"\" extra=8.5W history=0");
	const test::SimStats stats = sim_.stats();
	EXPECT_EQ(stats.last_request, 255);
	// An unsettled answer is asked again a second later.
	EXPECT_GE(stats.get_calls, 1u);

	// The first exchange is over, and the plugin subscribed before it.
	ASSERT_TRUE(host.wait_for_text("]: Added signal to handle change in poe allocation "))
		<< host.error_output();
	ASSERT_TRUE(sim_.run("allocate 25.5"));
	EXPECT_TRUE(host.wait_for_text("change class=4 hw=3 lldp=4 requested=25.5W received=25.5W"))
		<< host.error_output();
	EXPECT_TRUE(host.wait_for_text("budget extra=21.0W")) << host.error_output();

	host.send_signal(SIGTERM);
	ASSERT_TRUE(host.wait_exit());
	EXPECT_EQ(host.exit_code(), 0) << host.error_output();
	struct stat log {};
	ASSERT_EQ(stat((kSandbox / "persistent/negotiation_log").c_str(), &log), 0);
	EXPECT_EQ(log.st_uid, uid);
}

}  // namespace
