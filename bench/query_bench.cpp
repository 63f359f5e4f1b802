// The host's queries, called through function pointers as a host resolves
// them, on a plugin started on the class file road.
#include <string>

#include "benchmarks.h"
#include "harness.h"
#include "host_recorder.h"
#include "poe_power_plugin.h"

namespace bench {
namespace {

constexpr int kCallsPerSample = 10000;

// Median ns per call of `query`, over samples of kCallsPerSample calls.
template <typename Result>
double per_call(Result (*query)(), double scale)
{
	Result (*volatile call)() = query;
	std::vector<double> samples;
	const int rounds = static_cast<int>(101 * scale) | 1;
	for (int r = 0; r < rounds; ++r) {
		const Clock::time_point start = Clock::now();
		for (int i = 0; i < kCallsPerSample; ++i)
			keep(call());
		samples.push_back(elapsed_ns(start) / kCallsPerSample);
	}
	return median(samples);
}

// plugin_init on the class file road (class 2, 6.5 W received, 25.5 W
// requested: short, so the shortfall lookup walks the whole table).
void start_with_table(const Sandbox &box, int entries)
{
	const std::string class_file = box.file("poeclass");
	write_file(class_file, "2\n");
	std::string config = "[poe]\nUseLLDP=false\nRequestedPower=25.5\nidle_power=3\n";
	for (int i = 0; i < entries; ++i)
		config += "TooLittlePower" + std::to_string(i) + "=" + std::to_string(i * 6.0 / entries) +
			  ";Too little power for feature " + std::to_string(i) + "\n";
	const std::string path = box.file("queries.conf");
	write_file(path, config);
	reset_plugin(box.file("query-store"), class_file);
	if (!plugin_init("nobody", path.c_str(), test::HostRecorder::set_extra_power,
			 test::HostRecorder::power_changed))
		fail("plugin_init for the queries");
	if (get_power_status_string()[0] == '\0')
		fail("the shortfall table gave no message");
}

}  // namespace

void query_benchmarks(const Sandbox &box, double scale)
{
	start_with_table(box, 4);
	struct Query {
		const char *name;
		double ns;
	};
	const Query queries[] = {
		{"get_hw_poe_class", per_call(get_hw_poe_class, scale)},
		{"get_sw_poe_class", per_call(get_sw_poe_class, scale)},
		{"get_current_poe_class", per_call(get_current_poe_class, scale)},
		{"get_requested_power", per_call(get_requested_power, scale)},
		{"get_received_power", per_call(get_received_power, scale)},
		{"get_power_status", per_call(get_power_status, scale)},
		{"get_negotiation_counter", per_call(get_negotiation_counter, scale)},
	};
	for (const Query &query : queries)
		report(query.name, query.ns, "ns", query.ns < 20.0 ? "target<20 ns" : "target<20 ns (not met)");
	report("get_power_status_string[4 entries]", per_call(get_power_status_string, scale), "ns");
	start_with_table(box, 32);
	const double long_table = per_call(get_power_status_string, scale);
	report("get_power_status_string[32 entries]", long_table, "ns",
	       long_table <= 200.0 ? "target<=200 ns" : "target<=200 ns (not met)");
	reset_plugin(box.file("query-store"), box.file("poeclass"));
}

}  // namespace bench
