// Cost of one append on a full log (41 lines) next to the cost of the two
// fsync calls it makes, measured inside the same appends.
// usage: history_append_bench [appends] [directory for the store] [service user]
// With a service user, run as root: the store is that user's, and every
// append works with its rights.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

#include "core/paths.h"
#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "history/store.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double g_fsync_us = 0;

int timed_fsync(int fd)
{
	const auto start = Clock::now();
	const int result = poe::history::system_file_ops().fsync(fd);
	g_fsync_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
	return result;
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

double mean(const std::vector<double> &values)
{
	double sum = 0;
	for (double v : values)
		sum += v;
	return sum / values.size();
}

}  // namespace

int main(int argc, char **argv)
{
	const int appends = argc > 1 ? std::atoi(argv[1]) : 500;
	if (argc > 2)
		setenv("TMPDIR", argv[2], 1);
	const std::string user = argc > 3 ? argv[3] : test::current_user_name();
	const test::TempDir dir;
	if (argc > 3 && chmod(dir.path().c_str(), 0711) != 0)  // for the service user
		return 1;
	const std::string store = dir.file("persistent");
	poe::core::paths::override_for_testing(store.c_str(), dir.file("poeclass").c_str());
	if (!poe::history::setup_persistent(user.c_str()) ||
	    !poe::history::read_negotiation_counter())
		return 1;

	poe::history::FileOps timed = poe::history::system_file_ops();
	timed.fsync = timed_fsync;
	poe::history::set_file_ops_for_testing(&timed);

	for (int i = 0; i < 41; ++i)  // fill the log to the bound
		if (!poe::history::negotiation_log_append("HW", 25.5, 13.0))
			return 1;

	std::vector<double> total;
	std::vector<double> fsyncs;
	for (int i = 0; i < appends; ++i) {
		g_fsync_us = 0;
		const auto start = Clock::now();
		if (!poe::history::negotiation_log_append(i % 2 ? "HW" : "SW", 25.5, 13.0))
			return 1;
		total.push_back(
			std::chrono::duration<double, std::micro>(Clock::now() - start).count());
		fsyncs.push_back(g_fsync_us);
	}
	std::printf("%d appends on a %d-line log in %s\n", appends,
		    poe::core::g_state.history.negotiation_counter, store.c_str());
	std::printf("one append:      median %8.1f us, mean %8.1f us\n", median(total),
		    mean(total));
	std::printf("its two fsyncs:  median %8.1f us, mean %8.1f us\n", median(fsyncs),
		    mean(fsyncs));
	std::vector<double> rest(total.size());
	for (std::size_t i = 0; i < total.size(); ++i)
		rest[i] = total[i] - fsyncs[i];
	std::printf("everything else: median %8.1f us, mean %8.1f us\n", median(rest), mean(rest));
	poe::history::set_file_ops_for_testing(nullptr);
	return 0;
}
