// A small benchmark harness: samples of two operations taken alternately in
// one run (so that both see the same machine, caches and disk state), their
// medians, and the report lines `make bench` prints.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double elapsed_ns(Clock::time_point start)
{
	return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double median(std::vector<double> values);

// Keeps the compiler from dropping a computed value.
template <typename T>
inline void keep(const T &value)
{
	asm volatile("" : : "r,m"(value) : "memory");
}

struct Samples {
	std::vector<double> plugin;    // ns per operation
	std::vector<double> baseline;  // ns per operation
};

// Times `plugin` and `baseline` `rounds` times each, alternating, the order
// flipped every round so that neither always runs second. Each callable
// times itself and returns ns (so that set-up between samples stays out).
template <typename Plugin, typename Baseline>
Samples interleave(int rounds, Plugin &&plugin, Baseline &&baseline)
{
	Samples out;
	out.plugin.reserve(rounds);
	out.baseline.reserve(rounds);
	for (int i = 0; i < rounds; ++i) {
		if (i % 2) {
			out.plugin.push_back(plugin());
			out.baseline.push_back(baseline());
		} else {
			out.baseline.push_back(baseline());
			out.plugin.push_back(plugin());
		}
	}
	return out;
}

// "NAME ratio=R target<=T", then the two medians on lines of their own.
void report_ratio(const std::string &name, const Samples &samples, double target);

// "NAME VALUE UNIT[ NOTE]": a figure without baseline.
void report(const std::string &name, double value, const char *unit, const std::string &note = "");

// Formats nanoseconds in the unit that reads best (ns, us or ms).
std::string human_time(double ns);

// Stops the run with a message: a benchmark that cannot set up reports that
// instead of a figure.
[[noreturn]] void fail(const std::string &what);

}  // namespace bench
