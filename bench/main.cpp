// poe_bench: the plugin's costs next to the floor the system sets for them.
// usage: poe_bench [scale]   (scale multiplies every sample count; default 1)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "benchmarks.h"
#include "harness.h"
#include "sandbox.h"

int main(int argc, char **argv)
{
	const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
	if (!(scale > 0))
		bench::fail("scale must be greater than 0");
	const bench::Sandbox box;
	std::printf("machine: %s\n", bench::machine_description(box.dir()).c_str());

	bench::append_benchmark(box, scale);
	bench::query_benchmarks(box, scale);
	bench::init_benchmarks(box, scale);

	struct stat st;
	if (stat(POE_STRIPPED_PLUGIN, &st) != 0)
		bench::fail("no stripped plugin at " POE_STRIPPED_PLUGIN);
	bench::report("stripped_size", static_cast<double>(st.st_size), "bytes",
		      "libpoe_power.so as shipped, stripped");
	return 0;
}
