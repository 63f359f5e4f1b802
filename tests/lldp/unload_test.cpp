// The plugin loaded with dlopen as a host loads it, and unloaded with
// dlclose: nothing of the plugin may run afterwards, neither a proxy
// completion or a method call still in flight, nor the retry, nor the
// 30-second timer, nor the PoeStable handler; also when the host ends the
// plugin from inside one of its callbacks. GLib warnings and criticals end the process (bus fixture).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "named_case.h"
#include "plugin_loader.h"
#include "syslog_capture.h"
#include "test_support.h"
#include "unload_hooks.h"

namespace {

using ExitFunction = decltype(&plugin_exit);

// Which host callback calls plugin_exit.
enum class ExitIn { Nowhere, PowerChanged, SetExtraPower };

// The host's side: what it was told, and whether the plugin called it after
// plugin_exit had returned.
struct Host {
	ExitFunction exit_plugin = nullptr;
	ExitIn exit_in = ExitIn::Nowhere;
	bool exited = false;
	size_t log_at_exit = 0;
	int calls_after_exit = 0;
	int changed_calls = 0;
	std::vector<double> extra_power;

	void reset(ExitFunction exit)
	{
		*this = Host{};
		exit_plugin = exit;
	}
	void maybe_exit(ExitIn here)
	{
		if (exited) {
			++calls_after_exit;
			return;
		}
		if (exit_in != here)
			return;
		exit_plugin();
		exited = true;
		log_at_exit = test::captured_log().size();
	}
};

Host host;

int set_extra_power(double watts)
{
	host.extra_power.push_back(watts);
	host.maybe_exit(ExitIn::SetExtraPower);
	return 1;
}

void power_changed()
{
	++host.changed_calls;
	host.maybe_exit(ExitIn::PowerChanged);
}

void on_own_proxy(GObject *, GAsyncResult *result, gpointer data)
{
	GDBusProxy *proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
	g_clear_object(&proxy);
	*static_cast<bool *>(data) = true;
}

class Unload : public ::testing::Test {
protected:
	void SetUp() override
	{
		POE_SKIP_WITHOUT_DBUS_DAEMON();
		ASSERT_NE(test::system_bus(), nullptr);
		ASSERT_NO_FATAL_FAILURE(load());
	}

	void TearDown() override
	{
		if (plugin_) {
			if (!host.exited)
				exit_();
			dlclose(plugin_);
		}
		sim_.stop();
	}

	void load()
	{
		plugin_ = dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(plugin_, nullptr) << dlerror();
		prepare_ = resolve<decltype(&lldp_test_prepare)>("lldp_test_prepare");
		listening_ = resolve<decltype(&lldp_test_listening)>("lldp_test_listening");
		timer_ = resolve<decltype(&lldp_test_negotiation_timer)>("lldp_test_negotiation_timer");
		retry_ = resolve<decltype(&lldp_test_retry)>("lldp_test_retry");
		last_published_ = resolve<decltype(&lldp_test_last_published_power)>(
			"lldp_test_last_published_power");
		host::PluginApi api;
		EXPECT_EQ(host::resolve_exports(plugin_, &api), "");
		init_ = api.plugin_init;
		init_dbus_ = api.plugin_init_dbus;
		exit_ = api.plugin_exit;
		received_ = api.get_received_power;
		host.reset(exit_);
	}

	template <class Function>
	Function resolve(const char *name)
	{
		void *symbol = dlsym(plugin_, name);
		EXPECT_NE(symbol, nullptr) << name;
		return reinterpret_cast<Function>(symbol);
	}

	// dlclose, and proof that the code is gone.
	void unload()
	{
		ASSERT_EQ(dlclose(plugin_), 0);
		plugin_ = nullptr;
		EXPECT_EQ(dlopen(POE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
			<< "the library is still mapped";
	}

	void exit_and_unload()
	{
		exit_();
		host.exited = true;
		unload();
	}

	// A class 3 camera on the class file road, LLDP on, 25.5 W asked, idle
	// power 4.5 W: plugin_init hands the host 8.5 W.
	int init()
	{
		// Other test processes read the same class file: replaced whole.
		EXPECT_TRUE(g_file_set_contents(POE_UNLOAD_CLASS_FILE, "3\n", -1, nullptr));
		const std::string config = dir_.write(
			"poe.conf", "[poe]\nUseLLDP=true\nRequestedPower=25.5\nidle_power=4.5\n");
		return init_(test::current_user_name().c_str(), config.c_str(), set_extra_power,
			     power_changed);
	}

	// Runs the pending 30-second timer or retry now, from the main loop.
	static void fire(guint id)
	{
		GSource *source = g_main_context_find_source_by_id(nullptr, id);
		ASSERT_NE(source, nullptr) << "nothing pending";
		g_source_set_ready_time(source, 0);
	}

	void *plugin_ = nullptr;
	decltype(&lldp_test_prepare) prepare_ = nullptr;
	decltype(&lldp_test_listening) listening_ = nullptr;
	decltype(&lldp_test_negotiation_timer) timer_ = nullptr;
	decltype(&lldp_test_retry) retry_ = nullptr;
	decltype(&lldp_test_last_published_power) last_published_ = nullptr;
	decltype(&plugin_init) init_ = nullptr;
	decltype(&plugin_init_dbus) init_dbus_ = nullptr;
	decltype(&plugin_exit) exit_ = nullptr;
	decltype(&get_received_power) received_ = nullptr;
	test::TempDir dir_;
	test::Simulator sim_;
};

TEST_F(Unload, WithAProxyCreationInFlight)
{
	ASSERT_TRUE(sim_.start({"--step", "stable on"}));
	prepare_(12.95, set_extra_power, power_changed);
	init_dbus_();
	exit_and_unload();

	// A creation started after the plugin's completes after it: once this
	// one is in, the plugin's would have been dispatched too.
	bool done = false;
	g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES,
				 nullptr, test::kBusName, test::kObjectPath, test::kInterface,
				 nullptr, on_own_proxy, &done);
	ASSERT_TRUE(test::wait_until([&] { return done; }));
	test::drain_main_context();
	EXPECT_EQ(host.changed_calls, 0);
	EXPECT_EQ(sim_.stats().get_calls, 0u) << "the plugin never exchanged";
}

TEST_F(Unload, WithAPendingTimerAndSubscription)
{
	ASSERT_TRUE(sim_.start({"--step", "allocation 6.5"}));
	prepare_(12.95, set_extra_power, power_changed);
	init_dbus_();
	ASSERT_TRUE(test::wait_until([&] { return listening_() != 0; }));
	const guint timer = timer_();
	const guint retry = retry_();
	ASSERT_NE(timer, 0u);
	ASSERT_NE(retry, 0u);
	ASSERT_EQ(host.changed_calls, 1);

	exit_and_unload();
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr)
		<< "the 30-second timer would call into unloaded code";
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, retry), nullptr)
		<< "the retry would call into unloaded code";

	test::SignalProbe probe(test::system_bus());
	ASSERT_TRUE(sim_.run("allocate 25.5"));
	ASSERT_TRUE(probe.wait_for(1)) << "the signal reached the process";
	EXPECT_EQ(host.changed_calls, 1);
}

using test::PrintTo;

// plugin_exit while the daemon has not yet answered a call: it returns at
// once, and the late answer finds nothing of the plugin.
struct InFlightCase {
	const char *name;
	const char *delay;  // the simulator's step
	const char *call;   // its output line for the call
	const char *reply;  // the start of its output line for the reply
};

class WithACallInFlight : public Unload, public ::testing::WithParamInterface<InFlightCase> {};

TEST_P(WithACallInFlight, ExitReturnsAtOnceAndTheAnswerFindsNothing)
{
	const InFlightCase &c = GetParam();
	sim_.capture_stdout();
	ASSERT_TRUE(sim_.start({"--step", "stable on", "--step", "allocation 20", "--step",
				c.delay}));
	prepare_(12.95, set_extra_power, power_changed);
	init_dbus_();
	ASSERT_TRUE(sim_.wait_for_output(c.call));
	const gint64 before = g_get_monotonic_time();
	exit_and_unload();
	const gint64 took_ms = (g_get_monotonic_time() - before) / 1000;
	EXPECT_LT(took_ms, test::device_ms(1000)) << "plugin_exit waited for the daemon";

	ASSERT_TRUE(test::wait_until(
		[&] {
			for (const std::string &line : sim_.output())
				if (line.rfind(c.reply, 0) == 0)
					return true;
			return false;
		},
		10000));
	(void)sim_.stats();  // comes back behind the late answer
	test::drain_main_context();
	EXPECT_EQ(host.changed_calls, 0);
	EXPECT_TRUE(host.extra_power.empty());
}

INSTANTIATE_TEST_SUITE_P(
	Calls, WithACallInFlight,
	::testing::Values(InFlightCase{"SetPoeRequested", "delay set 1500",
				       "call SetPoeRequested 129", "reply SetPoeRequested"},
			  InFlightCase{"GetPoeInfo", "delay get 1500", "call GetPoeInfo",
				       "reply GetPoeInfo"}),
	test::case_name);

// The daemon replies 25.5 W, stable, and announces 20.0 W right behind the
// reply: start after start, the host gets the settled 25.5 W budget, then
// ends up with the 20.0 W one.
TEST_F(Unload, AChangeRightBehindTheFirstReplyIsNeverLost)
{
	ASSERT_TRUE(sim_.start({"--step", "stable on"}));
	int lost = 0;
	for (int start = 1; start <= 50; ++start) {
		SCOPED_TRACE("start " + std::to_string(start));
		if (!plugin_) {
			ASSERT_NO_FATAL_FAILURE(load());
		}
		ASSERT_TRUE(sim_.run("allocation 25.5"));
		ASSERT_TRUE(sim_.run("allocate-after-get 20"));
		ASSERT_EQ(init(), 1);
		init_dbus_();
		ASSERT_TRUE(test::wait_until([&] { return listening_() != 0; }));
		(void)sim_.stats();  // comes back behind the signal
		test::drain_main_context();
		if (received_() != 20.0)
			++lost;
		EXPECT_EQ(host.extra_power, (std::vector<double>{8.5, 21.0, 15.5}));
		EXPECT_EQ(host.changed_calls, 2);
		ASSERT_NO_FATAL_FAILURE(exit_and_unload());
	}
	EXPECT_EQ(lost, 0);
	EXPECT_EQ(sim_.stats().set_calls, 50u) << "each load asks once";
}

// plugin_exit from inside a host callback, on each road that calls it: the
// road stops there, nothing of the plugin runs after plugin_exit has
// returned, and once the host has unloaded the library, its main loop goes
// on with the daemon still signalling.
enum class Road { FirstBudget, FirstExchange, SettledFirstExchange, Timer, Retry, Signal };

struct ExitCase {
	const char *name;
	Road road;
	ExitIn exit_in;
	std::vector<double> extra_power;  // what the host was handed
	int changed_calls;
};

class ExitFromACallback : public Unload, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitFromACallback, StopsTheRoadThere)
{
	const ExitCase &c = GetParam();
	ASSERT_TRUE(sim_.start({"--step", "allocation 6.5"}));
	if (c.road == Road::SettledFirstExchange) {
		ASSERT_TRUE(sim_.run("allocation 20"));
		ASSERT_TRUE(sim_.run("stable on"));
	}
	if (c.road == Road::FirstBudget) {
		host.exit_in = c.exit_in;
		EXPECT_EQ(init(), 0) << "no plugin left to be initialised";
	} else {
		ASSERT_EQ(init(), 1);
		if (c.road == Road::FirstExchange || c.road == Road::SettledFirstExchange)
			host.exit_in = c.exit_in;
		init_dbus_();
		ASSERT_TRUE(test::wait_until([&] { return listening_() != 0 || host.exited; }));
	}
	guint timer = 0;
	if (!host.exited) {
		timer = timer_();
		ASSERT_NE(timer, 0u) << "the first reply was not stable";
		host.exit_in = c.exit_in;
		if (c.road == Road::Timer || c.road == Road::Retry) {
			ASSERT_TRUE(sim_.run("allocation 20"));
			ASSERT_TRUE(sim_.run("stable on"));
			ASSERT_NO_FATAL_FAILURE(fire(c.road == Road::Timer ? timer : retry_()));
		} else {
			ASSERT_EQ(c.road, Road::Signal);
			ASSERT_TRUE(sim_.run("allocate 20"));
		}
		ASSERT_TRUE(test::wait_until([] { return host.exited; }));
	}
	ASSERT_TRUE(host.exited);
	EXPECT_EQ(listening_(), 0) << "no subscription left";
	EXPECT_EQ(timer_(), 0u);
	EXPECT_EQ(retry_(), 0u);
	EXPECT_EQ(last_published_(), 0.0) << "the road went on to its end";
	if (timer) {
		EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
	}
	ASSERT_NO_FATAL_FAILURE(unload());

	// The main loop runs on: the daemon signals, a timer of the host's fires.
	test::SignalProbe probe(test::system_bus());
	ASSERT_TRUE(sim_.run("allocate 25.5"));
	ASSERT_TRUE(probe.wait_for(1));
	bool fired = false;
	g_timeout_add(
		10,
		[](gpointer data) {
			*static_cast<bool *>(data) = true;
			return G_SOURCE_REMOVE;
		},
		&fired);
	ASSERT_TRUE(test::wait_until([&] { return fired; }));

	EXPECT_EQ(host.calls_after_exit, 0);
	EXPECT_EQ(test::captured_log().size(), host.log_at_exit) << "the plugin logged after exit";
	EXPECT_EQ(host.extra_power, c.extra_power);
	EXPECT_EQ(host.changed_calls, c.changed_calls);
}

INSTANTIATE_TEST_SUITE_P(
	Roads, ExitFromACallback,
	::testing::Values(
		ExitCase{"FirstBudget", Road::FirstBudget, ExitIn::SetExtraPower, {8.5}, 0},
		ExitCase{"FirstExchange", Road::FirstExchange, ExitIn::PowerChanged, {8.5}, 1},
		ExitCase{"SettledFirstExchangePowerChanged", Road::SettledFirstExchange,
			 ExitIn::PowerChanged, {8.5}, 1},
		ExitCase{"SettledFirstExchangeExtraPower", Road::SettledFirstExchange,
			 ExitIn::SetExtraPower, {8.5, 15.5}, 1},
		ExitCase{"TimerPowerChanged", Road::Timer, ExitIn::PowerChanged, {8.5}, 2},
		ExitCase{"TimerExtraPower", Road::Timer, ExitIn::SetExtraPower, {8.5, 15.5}, 2},
		ExitCase{"RetryPowerChanged", Road::Retry, ExitIn::PowerChanged, {8.5}, 2},
		ExitCase{"RetryExtraPower", Road::Retry, ExitIn::SetExtraPower, {8.5, 15.5}, 2},
		ExitCase{"SignalPowerChanged", Road::Signal, ExitIn::PowerChanged, {8.5}, 2},
		ExitCase{"SignalExtraPower", Road::Signal, ExitIn::SetExtraPower, {8.5, 15.5}, 2}));

}  // namespace
