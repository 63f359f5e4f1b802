// The link when it is not to be made, and when the system bus cannot be
// reached (this process never has a bus).
#include <gtest/gtest.h>

#include "core/state.h"
#include "lldp/link.h"
#include "plugin_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;

gboolean on_timeout(gpointer data)
{
	*static_cast<bool *>(data) = true;
	return G_SOURCE_REMOVE;
}

// Iterates the default context until no proxy creation is in flight.
bool wait_for_completion()
{
	bool timed_out = false;
	const guint id = g_timeout_add(5000, on_timeout, &timed_out);
	// Each iteration blocks until a source is ready. The timeout is itself such a source, so the
	// loop ends after 5 s at the latest even if no completion comes.
	while (poe::lldp::lldp_proxy_creations_in_flight() > 0 && !timed_out)
		g_main_context_iteration(nullptr, TRUE);
	// After a time-out the source has already removed itself through G_SOURCE_REMOVE, and removing
	// its id again would make GLib complain.
	if (!timed_out)
		g_source_remove(id);
	return !timed_out;
}

class NoLink : public test::PluginTest {
protected:
	void SetUp() override
	{
		PluginTest::SetUp();
		// Nothing listens here; set before this process's first connection.
		g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.file("no-bus")).c_str(),
			 TRUE);
		// Meets the conditions for a link, class 3 and LLDP on, so that the address alone stands
		// in its way. The tests on the conditions then change one at a time.
		g_state.lldp.use_lldp = 1;
		g_state.answers.hw_poe_class = 3;
		g_state.answers.requested_power = 12.95;
		g_state.budget.set_extra_power_cb = HostRecorder::set_extra_power;
		g_state.budget.power_changed_cb = HostRecorder::power_changed;
	}
};

TEST_F(NoLink, IsNotStartedWithoutClassThreeAndLldp)
{
	struct {
		int hw_class;
		// The first three rows have the wrong class with LLDP on, the last has class 3 with LLDP
		// off.
		int use_lldp;
	} const cases[] = {{4, 1}, {2, 1}, {-1, 1}, {3, 0}};
	for (const auto &c : cases) {
		g_state.answers.hw_poe_class = c.hw_class;
		g_state.lldp.use_lldp = c.use_lldp;
		plugin_init_dbus();
		EXPECT_EQ(poe::lldp::lldp_proxy_creations_in_flight(), 0) << c.hw_class << c.use_lldp;
		EXPECT_EQ(g_state.lldp.proxy_cancellable, nullptr);
	}
	EXPECT_TRUE(test::captured_log().empty());
}

TEST_F(NoLink, AnUnreachableBusLeavesNoProxy)
{
	plugin_init_dbus();
	ASSERT_TRUE(wait_for_completion());
	const auto log = test::captured_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].level, 3);
	// rfind from position 0 matches only at the start, so this checks a prefix. The next line
	// requires more text after it, as the error's own wording differs between systems.
	EXPECT_EQ(log[0].text.rfind("Failed to get get proxy: ", 0), 0u) << log[0].text;
	EXPECT_GT(log[0].text.size(), std::string("Failed to get get proxy: ").size());
	EXPECT_EQ(g_state.lldp.lldp_proxy, nullptr);
	EXPECT_EQ(g_state.lldp.poe_stable_subscription, 0u);
	EXPECT_EQ(g_state.lldp.negotiation_timer, 0u);
	EXPECT_EQ(g_state.lldp.power_request_sent, 0);
	EXPECT_EQ(HostRecorder::changed_calls, 0);
	EXPECT_DOUBLE_EQ(g_state.answers.lldp_requested_power, 0.0);

	// Leaving must also work when the proxy was never made.
	plugin_exit();
	EXPECT_EQ(g_state.lldp.proxy_cancellable, nullptr);
}

}  // namespace
