// Host callbacks that record what the plugin gave them.
#pragma once

#include <vector>

namespace test {

struct HostRecorder {
	static inline std::vector<double> extra_power;
	static inline int extra_power_result = 1;
	static inline int changed_calls = 0;
	static void reset()
	{
		extra_power.clear();
		extra_power_result = 1;
		changed_calls = 0;
	}
	static int set_extra_power(double watts)
	{
		extra_power.push_back(watts);
		return extra_power_result;
	}
	static void power_changed() { ++changed_calls; }
};

}  // namespace test
