// poe_bench: the plugin's costs next to the floor the system sets for them.
// usage: poe_bench [scale]   (scale multiplies every sample count; default 1)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <unistd.h>

#include "benchmarks.h"
#include "harness.h"
#include "sandbox.h"

int main(int argc, char **argv)
{
	// GSlice would hand out memory it took from malloc in bulk: every
	// allocation must go through malloc to be counted.
	if (g_strcmp0(std::getenv("G_SLICE"), "always-malloc") != 0) {
		setenv("G_SLICE", "always-malloc", 1);
		execv("/proc/self/exe", argv);
		bench::fail("cannot run again with G_SLICE=always-malloc");
	}
	const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
	if (!(scale > 0))
		bench::fail("scale must be greater than 0");
	const bench::Sandbox box;
	std::printf("machine: %s\n", bench::machine_description(box.dir()).c_str());

	bench::append_benchmark(box, scale);
	bench::query_benchmarks(box, scale);
	bench::init_benchmarks(box, scale);
	bench::lldp_benchmarks(box, scale);

	struct stat st;
	if (stat(POE_STRIPPED_PLUGIN, &st) != 0)
		bench::fail("no stripped plugin at " POE_STRIPPED_PLUGIN);
	bench::report("stripped_size", static_cast<double>(st.st_size), "bytes",
		      "libpoe_power.so as shipped, stripped");
	return 0;
}
