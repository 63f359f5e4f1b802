// The shipped system bus policy of "com.vexo.linkneg", on a bus as strict
// as the system bus, with the host's account replaced by the test's user.
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "test_support.h"

namespace {

constexpr char kName[] = "com.vexo.linkneg";
constexpr char kPath[] = "/com/vexo/linknegd";

class Policy : public ::testing::Test {
protected:
	// Starts the strict bus with the policy file, its users replaced as
	// given, and connects to it.
	bool start_bus(const std::string &root_user, const std::string &host_user)
	{
		std::string policy = test::read_file(POE_POLICY_FILE);
		policy = std::regex_replace(policy, std::regex(R"(user="root")"),
					    "user=\"" + root_user + "\"");
		policy = std::regex_replace(policy, std::regex(R"(user="wattd")"),
					    "user=\"" + host_user + "\"");
		dir_.write("policy.conf", policy);
		const std::string config = dir_.write("bus.conf", test::read_file(POE_STRICT_BUS_CONF));
		daemon_ = test::start_daemon(config, dir_.path().string());
		if (daemon_.address.empty())
			return false;
		g_autoptr(GError) error = nullptr;
		connection_ = g_dbus_connection_new_for_address_sync(
			daemon_.address.c_str(),
			static_cast<GDBusConnectionFlags>(
				G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
				G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
			nullptr, nullptr, &error);
		EXPECT_NE(connection_, nullptr) << error->message;
		return connection_ != nullptr;
	}

	void TearDown() override
	{
		sim_.stop();
		if (connection_)
			(void)g_dbus_connection_close_sync(connection_, nullptr, nullptr);
		g_clear_object(&connection_);
		test::stop_daemon(daemon_);
	}

	// The error of a call to the daemon, "" when it succeeded.
	std::string call(const char *interface, const char *member, GVariant *args)
	{
		g_autoptr(GError) error = nullptr;
		g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
			connection_, kName, kPath, interface, member, args, nullptr,
			G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
		return reply ? "" : error->message;
	}

	test::TempDir dir_;
	test::Daemon daemon_;
	GDBusConnection *connection_ = nullptr;
	test::Simulator sim_;
};

TEST_F(Policy, TheHostUserCannotOwnTheName)
{
	ASSERT_TRUE(start_bus("nobody", test::current_user_name()));
	// Should it get the name, it ends at once instead of serving.
	const test::SimRun run = test::run_simulator({"--address", daemon_.address, "--at", "0s quit"});
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.out.find("name-lost com.vexo.linkneg"), std::string::npos) << run.out;
}

TEST_F(Policy, RootOwnsTheNameAndTheHostUserUsesIt)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the daemon's side of the policy is root's";
	ASSERT_TRUE(start_bus("root", test::current_user_name()));
	ASSERT_TRUE(sim_.start({}, connection_, daemon_.address));

	EXPECT_EQ(call(kName, "SetPoeRequested", g_variant_new("(i)", 129)), "");
	EXPECT_EQ(call(kName, "GetPoeInfo", nullptr), "");
	const std::string denied = call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
	EXPECT_NE(denied.find("AccessDenied"), std::string::npos) << denied;

	test::SignalProbe probe(connection_);
	ASSERT_TRUE(sim_.run("allocate 25.5"));
	EXPECT_TRUE(probe.wait_for(1)) << "PoeStable reaches the host user";
}

}  // namespace
