// Any PoeStable body, of any type, handed to the handler as GDBus would
// hand it from the daemon, from any plugin state: the allocation, the class, the accepted
// flag, the record of a lost allocation, the host's calls and the
// allowed-power attribute must follow the body's value; a body of another
// type than "(i)", or with a value outside 0 to 255 dW, changes nothing.
//
// Input: two bytes of state, then a GVariant (see variant_input.h).
#include <cstdio>
#include <filesystem>
#include <string>

#include "daemon_names.h"
#include "budget/allowed_power.h"
#include "budget/budget.h"
#include "core/state.h"
#include "fuzz_support.h"
#include "history/store.h"
#include "host_recorder.h"
#include "lldp/allocation.h"
#include "test_support.h"
#include "variant_input.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;

int g_extra_calls = 0;
double g_extra = -1.0;

int record_extra(double watts)
{
	fuzz::check(watts >= 0.0, "the extra power is never negative");
	++g_extra_calls;
	g_extra = watts;
	return g_extra_calls % 2;  // refused now and then
}

constexpr double kPowers[] = {-1.0, 0.0, 6.5, 12.9, 13.0, 25.5, 25.6, 51.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return -1;
	g_autoptr(GVariant) body = fuzz::variant_from_input(data + 2, size - 2, "(i)");
	if (!body)
		return -1;
	fuzz::reset_plugin();
	const fuzz::Sandbox &box = fuzz::sandbox();

	const bool with_store = data[0] & 1;
	const bool with_file = data[0] & 2;
	g_state.budget.idle_power_valid = data[0] >> 2 & 1;
	g_state.lldp.lldp_negotiated = data[0] >> 3 & 1;
	g_state.budget.idle_power = kPowers[data[0] >> 4 & 7];
	g_state.answers.lldp_requested_power = kPowers[data[1] & 7];
	g_state.budget.last_published_power = kPowers[data[1] >> 3 & 7];
	g_state.answers.received_power = 3.0;
	g_state.budget.set_extra_power_cb = record_extra;
	HostRecorder::reset();
	g_state.budget.power_changed_cb = HostRecorder::power_changed;
	g_extra_calls = 0;

	std::error_code ignored;
	std::filesystem::remove_all(box.store, ignored);
	if (with_store)
		fuzz::check(poe::history::setup_persistent(test::current_user_name().c_str()) &&
				    poe::history::read_negotiation_counter(),
			    "the store opens");
	const std::string allowed = box.file("power_allowed");
	if (with_file)
		g_state.budget.power_allowed_file = std::fopen(allowed.c_str(), "w+");

	const int was_negotiated = g_state.lldp.lldp_negotiated;
	const double last = g_state.budget.last_published_power;
	// Without a link no sender is the daemon: the handler touches nothing.
	on_poe_stable(nullptr, ":1.7", test::kObjectPath, test::kInterface, "PoeStable", body,
		      nullptr);
	fuzz::check(HostRecorder::changed_calls == 0 && g_extra_calls == 0 &&
			    g_state.answers.received_power == 3.0 && g_state.lldp.lldp_negotiated == was_negotiated,
		    "a signal without a link is ignored");
	poe::lldp::follow_poe_stable(body);

	gint32 deciwatts = 0;
	if (g_variant_is_of_type(body, G_VARIANT_TYPE("(i)")))
		g_variant_get(body, "(i)", &deciwatts);
	if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(i)")) || deciwatts < 0 || deciwatts > 255) {
		fuzz::check(HostRecorder::changed_calls == 0 && g_extra_calls == 0 &&
				    g_state.answers.received_power == 3.0 &&
				    g_state.lldp.lldp_negotiated == was_negotiated &&
				    g_state.history.negotiation_counter == 0 && g_state.budget.last_published_power == last,
			    "an unreadable body changes nothing");
		return 0;
	}
	const double watts = deciwatts / 10.0;
	fuzz::check(g_state.answers.received_power == watts, "the allocation is the body's value");
	fuzz::check(g_state.answers.sw_poe_class == (watts < 13.0 ? 3 : 4), "class 3 below 13 W, else 4");
	fuzz::check(HostRecorder::changed_calls == 1, "the host is told once");
	const bool lost = !(watts >= g_state.answers.lldp_requested_power) && was_negotiated;
	fuzz::check(g_state.lldp.lldp_negotiated ==
			    (watts >= g_state.answers.lldp_requested_power ? 1 : lost ? 0 : was_negotiated),
		    "accepted at or above the request, lost below it");
	fuzz::check(g_state.history.negotiation_counter == (lost && with_store ? 1 : 0),
		    "a lost allocation is recorded, once");

	const bool publish = watts != last;
	fuzz::check(g_extra_calls == (publish && g_state.budget.idle_power_valid ? 1 : 0),
		    "the extra power goes out for a changed value only");
	if (g_extra_calls)
		fuzz::check(g_extra == poe::budget::extra_power(watts, g_state.budget.idle_power),
			    "received minus idle, never negative");
	fuzz::check(g_state.budget.last_published_power == (publish ? watts : last),
		    "the value handled is remembered");
	if (with_file) {
		std::fflush(g_state.budget.power_allowed_file);
		const std::string text = test::read_file(allowed);
		std::string want;
		if (publish && g_state.budget.idle_power_valid && poe::budget::allowed_power_in_range(watts))
			want = std::to_string(poe::budget::milliwatts(watts));
		fuzz::check(text == want, "the attribute holds the allowed milliwatts");
	}
	return 0;
}
