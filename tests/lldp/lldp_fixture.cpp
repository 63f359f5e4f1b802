/*
 * Brings the link up against a simulated daemon and drives it step by step on the default main
 * context. A test starts the daemon, then link_up runs the plugin's start and iterates the context
 * until the proxy and the first exchange are done. Timer and retry are not waited for: their
 * sources are looked up by id and made ready at once. Results are read from the shared g_state and
 * HostRecorder, which is why helpers wait for the exchange to end before they return.
 */
#include "lldp_fixture.h"

#include "core/state.h"
#include "lldp/link.h"
#include "poe_power_plugin.h"

namespace test {

using poe::core::g_state;

// The clock is read before the timer is added, so the first gap counts from construction.
Heartbeat::Heartbeat() : last_(g_get_monotonic_time()), id_(g_timeout_add(10, on_beat, this)) {}

Heartbeat::~Heartbeat()
{
	// The source holds a bare pointer to this object and must not outlive it.
	g_source_remove(id_);
}

gint64 Heartbeat::longest_ms() const
{
	// A loop that is blocked runs no beat, so the gap since the last one is counted too.
	const gint64 open = g_get_monotonic_time() - last_;
	return (open > longest_ ? open : longest_) / 1000;
}

gboolean Heartbeat::on_beat(gpointer data)
{
	auto *self = static_cast<Heartbeat *>(data);
	const gint64 now = g_get_monotonic_time();
	if (now - self->last_ > self->longest_)
		self->longest_ = now - self->last_;
	self->last_ = now;
	++self->beats_;
	return G_SOURCE_CONTINUE;
}

void LldpTest::SetUp()
{
	LldpStateTest::SetUp();
	POE_SKIP_WITHOUT_DBUS_DAEMON();
	ASSERT_NE(system_bus(), nullptr);
}

void LldpTest::TearDown()
{
	LldpStateTest::TearDown();  // plugin_exit first, the daemon after it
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
	// The order matters: the exchange starts from the proxy's completion, so the count of calls
	// would be 0, and look finished, before that has run.
	return wait_until([] { return poe::lldp::lldp_proxy_creations_in_flight() == 0; }) &&
	       exchange_over();
}

bool LldpTest::exchange_over(int timeout_ms)
{
	return wait_until([] { return poe::lldp::lldp_calls_in_flight() == 0; }, timeout_ms);
}

namespace {

// Makes the source ready now and waits until it has run once.
void fire(guint id)
{
	GSource *source = g_main_context_find_source_by_id(nullptr, id);
	ASSERT_NE(source, nullptr);
	g_source_set_ready_time(source, 0);
	// Runs once: the source is gone after its dispatch.
	ASSERT_TRUE(wait_until(
		[id] { return g_main_context_find_source_by_id(nullptr, id) == nullptr; }));
}

}  // namespace

void LldpTest::fire_timer()
{
	// Copied first, because the field changes when the timer runs.
	const guint timer = g_state.lldp.negotiation_timer;
	ASSERT_NE(timer, 0u) << "no timer pending";
	ASSERT_NO_FATAL_FAILURE(fire(timer));
	EXPECT_NE(g_state.lldp.negotiation_timer, timer) << "cleared when it fired";
	ASSERT_TRUE(exchange_over());
}

void LldpTest::fire_retry()
{
	const guint retry = poe::lldp::lldp_retry_source();
	ASSERT_NE(retry, 0u) << "no retry pending";
	ASSERT_NO_FATAL_FAILURE(fire(retry));
	ASSERT_TRUE(exchange_over());
}

void LldpTest::expect_no_change(const poe::core::PluginState &before)
{
	EXPECT_DOUBLE_EQ(g_state.answers.received_power, before.answers.received_power);
	EXPECT_EQ(g_state.answers.sw_poe_class, before.answers.sw_poe_class);
	EXPECT_EQ(g_state.lldp.lldp_negotiated, before.lldp.lldp_negotiated);
	EXPECT_DOUBLE_EQ(g_state.budget.last_published_power, before.budget.last_published_power);
	EXPECT_EQ(g_state.history.negotiation_counter, before.history.negotiation_counter);
}

void LldpTest::signal(int deciwatts)
{
	// Listens before the daemon emits, or the signal could pass unseen.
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
	prepare_budget();
	ASSERT_TRUE(start_daemon({"allocation 6.5"}));
	ASSERT_TRUE(link_up());
	ASSERT_NE(g_state.lldp.poe_stable_subscription, 0u);
	ASSERT_NE(g_state.lldp.negotiation_timer, 0u);
	ASSERT_NE(poe::lldp::lldp_retry_source(), 0u);
	ASSERT_EQ(g_state.lldp.lldp_negotiated, 0);
	// Forgets what the first exchange told the host, so a test counts only its own events.
	HostRecorder::reset();
}

}  // namespace test
