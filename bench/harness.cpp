/*
 * Reduces samples to medians and prints them as report lines. Each report is flushed at once, so
 * finished figures are out even if a later benchmark ends the run.
 */
#include "harness.h"

#include <algorithm>
#include <cstdlib>

namespace bench {

double median(std::vector<double> values)
{
	if (values.empty())
		return 0.0;
	std::sort(values.begin(), values.end());
	// For 1, 2, 3, 10 mid is 2, so the result is the mean of values[1] and values[2], 2.5.
	const std::size_t mid = values.size() / 2;
	return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string human_time(double ns)
{
	char text[64];
	if (ns < 1e3)
		std::snprintf(text, sizeof text, "%.1f ns", ns);
	else if (ns < 1e6)
		std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
	else
		std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
	return text;
}

void report_ratio(const std::string &name, const Samples &samples, double target)
{
	const double plugin = median(samples.plugin);
	const double baseline = median(samples.baseline);
	// A zero baseline median, which an empty sample set also gives, yields ratio 0 instead of a
	// division by zero.
	const double ratio = baseline > 0 ? plugin / baseline : 0.0;
	std::printf("%s ratio=%.3f target<=%.2f%s\n", name.c_str(), ratio, target,
		    ratio <= target ? "" : "  (not met)");
	std::printf("  %s plugin median %s, baseline median %s, %zu samples each\n", name.c_str(),
		    human_time(plugin).c_str(), human_time(baseline).c_str(),
		    samples.plugin.size());
	std::fflush(stdout);
}

void report(const std::string &name, double value, const char *unit, const std::string &note)
{
	std::printf("%s %.6g %s%s%s\n", name.c_str(), value, unit, note.empty() ? "" : "  ",
		    note.c_str());
	std::fflush(stdout);
}

void fail(const std::string &what)
{
	std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
	// std::exit does not unwind the stack, so destructors of the callers' local objects do not
	// run.
	std::exit(1);
}

}  // namespace bench
