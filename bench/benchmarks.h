// The benchmark groups `poe_bench` runs, in this order.
#pragma once

#include "sandbox.h"

namespace bench {

// `scale` multiplies every sample count (1 for the full run).
void append_benchmark(const Sandbox &box, double scale);
void query_benchmarks(const Sandbox &box, double scale);
void init_benchmarks(const Sandbox &box, double scale);
void lldp_benchmarks(const Sandbox &box, double scale);

}  // namespace bench
