// plugin_init on an existing store: how start-up grows with the log it
// counts. The class attribute road (class 4, nothing appended).
#include <filesystem>
#include <string>

#include "benchmarks.h"
#include "core/state.h"
#include "harness.h"
#include "host_recorder.h"
#include "poe_power_plugin.h"

namespace bench {

// Times plugin_init alone on logs of 41, 10000 and 1000000 lines, with fewer rounds for the larger
// ones.
void init_benchmarks(const Sandbox &box, double scale)
{
	const std::string store = box.subdir("init-store");
	const std::string attribute = box.file("class_attribute");
	write_file(attribute, "4\n");
	const std::string config = box.file("init.conf");
	write_file(config, "[poe]\nRequestedPower=25.5\nidle_power=5\nPowerClassPath=" + attribute +
				   "\n");
	struct Size {
		int lines;
		int rounds;
	};
	for (const Size size : {Size{41, 201}, Size{10000, 51}, Size{1000000, 9}}) {
		write_file(store + "/negotiation_log", log_of(size.lines));
		std::vector<double> samples;
		// At scale 0.1 the rounds are 20, 5 and 3: the last would be 0 without the lower bound,
		// leaving no samples.
		const int rounds = std::max(3, static_cast<int>(size.rounds * scale));
		for (int r = 0; r < rounds; ++r) {
			// Each round starts from a reset plugin, and the reset stays outside the timed span.
			reset_plugin(store, box.file("poeclass"));
			const Clock::time_point start = Clock::now();
			const int ok = plugin_init("root", config.c_str(), test::HostRecorder::set_extra_power,
						   test::HostRecorder::power_changed);
			samples.push_back(elapsed_ns(start));
			// Checked after the clock is read. A counter equal to the line count shows that the
			// whole log was counted and nothing was appended, so the next round finds the same
			// log.
			if (!ok || get_negotiation_counter() != size.lines || get_hw_poe_class() != 4)
				fail("plugin_init on a log of " + std::to_string(size.lines) + " lines");
		}
		report("plugin_init[" + std::to_string(size.lines) + " lines]", median(samples) / 1e3,
		       "us");
	}
	reset_plugin(store, box.file("poeclass"));
}

}  // namespace bench
