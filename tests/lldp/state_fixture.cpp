#include "state_fixture.h"

#include <cstdio>

#include "history/store.h"

namespace test {

using poe::core::g_state;

void LldpStateTest::SetUp()
{
	PluginTest::SetUp();  // GLib warnings and criticals are fatal from here on
	// What plugin_init leaves for a class 3 device with LLDP on.
	g_state.answers.hw_poe_class = 3;
	g_state.lldp.use_lldp = 1;
	g_state.answers.received_power = 13.0;
	g_state.answers.requested_power = 12.95;
	g_state.budget.set_extra_power_cb = HostRecorder::set_extra_power;
	g_state.budget.power_changed_cb = HostRecorder::power_changed;
}

void LldpStateTest::open_store()
{
	ASSERT_EQ(poe::history::setup_persistent(current_user_name().c_str()), 1);
	ASSERT_EQ(poe::history::read_negotiation_counter(), 1);
	clear_log();
}

std::string LldpStateTest::open_allowed_file()
{
	const std::string path = dir_.write("power_allowed", "");
	g_state.budget.power_allowed_file = std::fopen(path.c_str(), "r+");
	EXPECT_NE(g_state.budget.power_allowed_file, nullptr);
	return path;
}

void LldpStateTest::prepare_budget()
{
	g_state.budget.idle_power = 5.0;
	g_state.budget.idle_power_valid = 1;
	allowed_ = open_allowed_file();
	open_store();
}

void set_unsettled_exchange(poe::core::PluginState &state)
{
	state.lldp.power_request_sent = 1;
	state.answers.lldp_requested_power = 12.9;  // the 12.95 W asked for, sent as 129 dW
	state.answers.received_power = 6.5;
	state.answers.sw_poe_class = 3;
	state.lldp.lldp_negotiated = 0;
	state.budget.last_published_power = 0.0;
	state.lldp.lldp_listener_ready = 1;
}

}  // namespace test
