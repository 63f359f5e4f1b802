// poe_bench: the plugin's costs next to the floor the system sets for them.
// usage: poe_bench [scale]   (scale multiplies every sample count; default 1)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchmarks.h"
#include "harness.h"
#include "sandbox.h"
#include "syslog_capture.h"
#include "test_support.h"

namespace {

// "NAME VALUE UNIT target<=LIMIT", marked when the limit is not met.
void report_limit(const char *name, double value, const char *unit, double limit,
		  const char *note)
{
	std::printf("%s %.6g %s target<=%.6g%s  %s\n", name, value, unit, limit,
		    value <= limit ? "" : "  (not met)", note);
	std::fflush(stdout);
}

double probe_value(const std::string &out, const char *key)
{
	const std::string::size_type at = out.find(std::string(key) + " ");
	if (at == std::string::npos)
		bench::fail(std::string("rss_probe printed no ") + key);
	return std::atof(out.c_str() + at + std::char_traits<char>::length(key) + 1);
}

// Resident memory of a C host on GLib after loading the shipped plugin,
// minus before. One probe varies by some 100 KiB (page-cache read-ahead and
// the kernel's fault-around), so the figure is the median of many.
double probe_once()
{
	const char *argv[] = {POE_RSS_PROBE, POE_STRIPPED_PLUGIN, nullptr};
	g_autofree char *out = nullptr;
	g_autofree char *err = nullptr;
	int status = 0;
	g_autoptr(GError) error = nullptr;
	if (!g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
			  nullptr, &out, &err, &status, &error) ||
	    !g_spawn_check_exit_status(status, &error))
		bench::fail(std::string("rss_probe: ") + (error ? error->message : "") + " " +
			    (err ? err : ""));
	return probe_value(out, "loaded_kib") - probe_value(out, "before_kib");
}

void resident_benchmark()
{
	constexpr int kProbes = 21;
	std::vector<double> kib;
	for (int i = 0; i < kProbes; ++i)
		kib.push_back(probe_once());
	const auto [low, high] = std::minmax_element(kib.begin(), kib.end());
	const std::string note = "median Rss of " + std::to_string(kProbes) +
				 " C hosts on GLib with the stripped plugin loaded, minus without (" +
				 std::to_string(static_cast<int>(*low)) + " to " +
				 std::to_string(static_cast<int>(*high)) + ")";
	report_limit("plugin_resident", bench::median(kib), "KiB", 256, note.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
	// GSlice would hand out memory it took from malloc in bulk: every
	// allocation must go through malloc to be counted.
	if (g_strcmp0(std::getenv("G_SLICE"), "always-malloc") != 0) {
		setenv("G_SLICE", "always-malloc", 1);
		execv("/proc/self/exe", argv);
		bench::fail("cannot run again with G_SLICE=always-malloc");
	}
	// The plugin's messages are formatted as syslog would format them, then
	// dropped: the figures are the plugin's, not the machine's log daemon's.
	test::keep_log(false);
	test::fatal_glib_warnings();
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
	report_limit("stripped_size", static_cast<double>(st.st_size) / 1024.0, "KiB", 40,
		     "libpoe_power.so as shipped, stripped");
	resident_benchmark();
	return 0;
}
