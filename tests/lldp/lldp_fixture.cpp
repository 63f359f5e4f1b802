#include "lldp_fixture.h"

#include <cstdio>

#include "frame/state.h"
#include "history/store.h"
#include "lldp/allocation.h"
#include "lldp/link.h"
#include "poe_power_plugin.h"

namespace test {

using poe::g_state;

void LldpTest::SetUp()
{
	PluginTest::SetUp();
	ASSERT_NE(system_bus(), nullptr);
	// What plugin_init leaves for a class 3 device with LLDP on.
	g_state.hw_poe_class = 3;
	g_state.use_lldp = 1;
	g_state.received_power = 13.0;
	g_state.requested_power = 12.95;
	g_state.set_extra_power_cb = HostRecorder::set_extra_power;
	g_state.power_changed_cb = HostRecorder::power_changed;
}

void LldpTest::TearDown()
{
	PluginTest::TearDown();  // plugin_exit first, the daemon after it
	sim_.stop();
}

bool LldpTest::start_daemon(const std::vector<std::string> &steps)
{
	std::vector<std::string> args;
	for (const std::string &step : steps) {
		args.push_back("--step");
		args.push_back(step);
	}
	return sim_.start(args);
}

bool LldpTest::link_up()
{
	plugin_init_dbus();
	return wait_until([] { return poe::lldp_proxy_creations_in_flight() == 0; });
}

void LldpTest::open_store()
{
	ASSERT_EQ(poe::setup_persistent(current_user_name().c_str()), 1);
	ASSERT_EQ(poe::read_negotiation_counter(), 1);
	clear_log();
}

std::string LldpTest::open_allowed_file()
{
	const std::string path = dir_.write("power_allowed", "");
	g_state.power_allowed_file = std::fopen(path.c_str(), "r+");
	EXPECT_NE(g_state.power_allowed_file, nullptr);
	return path;
}

void LldpTest::fire_timer()
{
	ASSERT_NE(g_state.negotiation_timer, 0u) << "no timer pending";
	g_source_remove(g_state.negotiation_timer);
	g_state.negotiation_timer = 0;
	EXPECT_EQ(lldp_negotiation_end(nullptr), G_SOURCE_REMOVE);
}

void LldpTest::signal(int deciwatts)
{
	SignalProbe probe(system_bus());
	ASSERT_TRUE(sim_.run("emit " + std::to_string(deciwatts)));
	ASSERT_TRUE(probe.wait_for(1));
}

void LldpTest::settle()
{
	(void)sim_.stats();
	drain_main_context();
}

void LldpTest::listen_unsettled()
{
	g_state.idle_power = 5.0;
	g_state.idle_power_valid = 1;
	allowed_ = open_allowed_file();
	open_store();
	ASSERT_TRUE(start_daemon({"allocation 6.5"}));
	ASSERT_TRUE(link_up());
	ASSERT_NE(g_state.poe_stable_subscription, 0u);
	ASSERT_NE(g_state.negotiation_timer, 0u);
	ASSERT_EQ(g_state.lldp_negotiated, 0);
	HostRecorder::reset();
}

}  // namespace test
