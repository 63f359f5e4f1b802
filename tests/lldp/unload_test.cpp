// plugin_exit, then dlclose at once, as a host may do: nothing of the
// plugin may run afterwards, neither a proxy completion still in flight,
// nor the 30-second timer, nor the PoeStable handler.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "poe_power_plugin.h"
#include "unload_hooks.h"

namespace {

int changed_calls = 0;

int set_extra_power(double)
{
	return 1;
}

void power_changed()
{
	++changed_calls;
}

// The sandboxed plugin, loaded as a host loads it.
class Unload : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_NE(test::system_bus(), nullptr);
		plugin_ = dlopen(POE_UNLOAD_PLUGIN, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(plugin_, nullptr) << dlerror();
		prepare_ = resolve<decltype(&lldp_test_prepare)>("lldp_test_prepare");
		listening_ = resolve<decltype(&lldp_test_listening)>("lldp_test_listening");
		timer_ = resolve<decltype(&lldp_test_negotiation_timer)>("lldp_test_negotiation_timer");
		init_dbus_ = resolve<decltype(&plugin_init_dbus)>("plugin_init_dbus");
		exit_ = resolve<decltype(&plugin_exit)>("plugin_exit");
		changed_calls = 0;
	}

	void TearDown() override
	{
		if (plugin_) {
			exit_();
			dlclose(plugin_);
		}
		sim_.stop();
	}

	template <class Function>
	Function resolve(const char *name)
	{
		void *symbol = dlsym(plugin_, name);
		EXPECT_NE(symbol, nullptr) << name;
		return reinterpret_cast<Function>(symbol);
	}

	// plugin_exit and dlclose, and proof that the code is gone.
	void exit_and_unload()
	{
		exit_();
		ASSERT_EQ(dlclose(plugin_), 0);
		plugin_ = nullptr;
		EXPECT_EQ(dlopen(POE_UNLOAD_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr)
			<< "the library is still mapped";
	}

	void *plugin_ = nullptr;
	decltype(&lldp_test_prepare) prepare_ = nullptr;
	decltype(&lldp_test_listening) listening_ = nullptr;
	decltype(&lldp_test_negotiation_timer) timer_ = nullptr;
	decltype(&plugin_init_dbus) init_dbus_ = nullptr;
	decltype(&plugin_exit) exit_ = nullptr;
	test::Simulator sim_;
};

void on_own_proxy(GObject *, GAsyncResult *result, gpointer data)
{
	g_autoptr(GDBusProxy) proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
	*static_cast<bool *>(data) = true;
}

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
				 nullptr, "com.vexo.linkneg", "/com/vexo/linknegd",
				 "com.vexo.linkneg", nullptr, on_own_proxy, &done);
	ASSERT_TRUE(test::wait_until([&] { return done; }));
	test::drain_main_context();
	EXPECT_EQ(changed_calls, 0);
	EXPECT_EQ(sim_.stats().get_calls, 0u) << "the plugin never exchanged";
}

TEST_F(Unload, WithAPendingTimerAndSubscription)
{
	ASSERT_TRUE(sim_.start({"--step", "allocation 6.5"}));
	prepare_(12.95, set_extra_power, power_changed);
	init_dbus_();
	ASSERT_TRUE(test::wait_until([&] { return listening_() != 0; }));
	const guint timer = timer_();
	ASSERT_NE(timer, 0u);
	ASSERT_EQ(changed_calls, 1);

	exit_and_unload();
	EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr)
		<< "the 30-second timer would call into unloaded code";

	test::SignalProbe probe(test::system_bus());
	ASSERT_TRUE(sim_.run("allocate 25.5"));
	ASSERT_TRUE(probe.wait_for(1)) << "the signal reached the process";
	EXPECT_EQ(changed_calls, 1);
}

}  // namespace
