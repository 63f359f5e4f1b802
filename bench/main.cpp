// poe_bench: the plugin's costs next to the floor the system sets for them.
// usage: poe_bench [scale]   (scale multiplies every sample count; default 1)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <glib.h>
#include <unistd.h>

#include <map>
#include <sstream>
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

// The probe's directory "resident", holding the store at the plugin's
// relative path (a log of 41 entries, as in the init benchmark), a class
// attribute and the configuration that names them: plugin_init opens and
// reads them as on a device. Returns the configuration's path.
std::string resident_sandbox(const bench::Sandbox &box)
{
	const std::string store = box.subdir("resident/" POE_RESIDENT_STORE_DIR);
	const std::string dir = box.file("resident");
	bench::write_file(store + "negotiation_log", bench::log_of(41));
	bench::write_file(dir + "/class_attribute", "4\n");
	const std::string config = dir + "/resident.conf";
	bench::write_file(config, "[poe]\nRequestedPower=25.5\nidle_power=5\nPowerClassPath=" + dir +
					  "/class_attribute\nCameraPowerAllowedPath=" + dir +
					  "/power_allowed\nTooLittlePower0=13;Too little power\n");
	return config;
}

struct Probe {
	std::map<std::string, double> kib;  // by the mapping's file name
	double total = 0;
};

// One C host on GLib: the Rss it gained per mapping from dlopen and
// plugin_init of the stripped plugin.
Probe probe_once(const std::string &dir, const std::string &config)
{
	const char *argv[] = {POE_RSS_PROBE, POE_RESIDENT_PLUGIN, config.c_str(), nullptr};
	// A host runs with GLib's own allocator settings, not the benchmarks'.
	g_auto(GStrv) env = g_environ_unsetenv(g_get_environ(), "G_SLICE");
	g_autofree char *out = nullptr;
	g_autofree char *err = nullptr;
	int status = 0;
	g_autoptr(GError) error = nullptr;
	if (!g_spawn_sync(dir.c_str(), const_cast<char **>(argv), env, G_SPAWN_DEFAULT, nullptr,
			  nullptr, &out, &err, &status, &error) ||
	    !g_spawn_check_exit_status(status, &error))
		bench::fail(std::string("rss_probe: ") + (error ? error->message : "") + " " +
			    (err ? err : ""));
	Probe probe;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream fields(line);
		std::string key, path;
		double value = 0;
		fields >> key >> value;
		std::getline(fields >> std::ws, path);
		if (key == "mapping_kib")
			probe.kib[path.substr(path.rfind('/') + 1)] += value;
	}
	if (probe_value(out, "hw_poe_class") != 4 || probe_value(out, "negotiation_counter") != 41)
		bench::fail(std::string("rss_probe: plugin_init read not the class attribute and the store: ") + out);
	probe.total = probe_value(out, "total_kib");
	return probe;
}

// One probe's figure for a library the host already maps swings by up to
// 64 KiB with where the load put it (the kernel maps the pages around each
// fault), while the plugin's own mappings hold still: so each mapping's
// figure is its median over the probes, and the total their sum, not the
// one probe whose total is the median, whose lines carry its own swings.
void resident_benchmark(const bench::Sandbox &box)
{
	constexpr int kProbes = 21;
	const std::string config = resident_sandbox(box);
	const std::string dir = box.file("resident");
	std::map<std::string, std::vector<double>> kib;
	std::vector<double> totals;
	for (int i = 0; i < kProbes; ++i) {
		const Probe probe = probe_once(dir, config);
		for (const auto &[name, value] : probe.kib)
			kib[name].push_back(value);
		totals.push_back(probe.total);
	}
	std::vector<std::pair<double, std::string>> mappings;
	double total = 0;
	for (auto &[name, values] : kib) {
		values.resize(kProbes, 0.0);  // the probes that printed none saw no change
		const double value = bench::median(values);
		total += value;
		if (value != 0)
			mappings.emplace_back(value, name.front() == '[' ? name.substr(1, name.size() - 2)
									 : name);
	}
	std::sort(mappings.rbegin(), mappings.rend());
	const auto [low, high] = std::minmax_element(totals.begin(), totals.end());
	const std::string note = "dlopen and plugin_init in " + std::to_string(kProbes) +
				 " C hosts on GLib, the median per mapping summed (totals " +
				 std::to_string(static_cast<int>(*low)) + " to " +
				 std::to_string(static_cast<int>(*high)) + ")";
	report_limit("plugin_resident", total, "KiB", 256, note.c_str());
	for (const auto &[value, name] : mappings)
		std::printf("  plugin_resident[%s] %.6g KiB\n", name.c_str(), value);
	std::fflush(stdout);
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
	resident_benchmark(box);
	return 0;
}
