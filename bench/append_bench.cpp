// append: negotiation_log_append on a log of 41 lines, against the same
// bytes written by the same durable replacement with bare system calls.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "benchmarks.h"
#include "frame/state.h"
#include "harness.h"
#include "history/log_append.h"
#include "history/store.h"

namespace bench {
namespace {

// The floor: what any durable replacement of a 41-line file costs.
double bare_replacement(const std::string &dir, const std::string &content)
{
	const std::string tmp = dir + "/negotiation_log.tmp";
	const std::string log = dir + "/negotiation_log";
	const Clock::time_point start = Clock::now();
	const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0 ||
	    ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
	    ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), log.c_str()) != 0)
		fail("baseline replacement in " + dir);
	const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir_fd < 0 || ::fsync(dir_fd) != 0 || ::close(dir_fd) != 0)
		fail("baseline directory sync of " + dir);
	return elapsed_ns(start);
}

}  // namespace

void append_benchmark(const Sandbox &box, double scale)
{
	const std::string store = box.file("append-store");
	reset_plugin(store, box.file("poeclass"));
	if (!poe::setup_persistent(test::current_user_name().c_str()) ||
	    !poe::read_negotiation_counter())
		fail("store set-up in " + store);
	poe::g_state.requested_power = 25.5;
	poe::g_state.received_power = 13.0;
	for (int i = 0; i < 41; ++i)  // to the bound: every later append rewrites 41 lines
		if (!poe::negotiation_log_append("HW"))
			fail("filling the log");
	const std::string content = test::read_file(store + "/negotiation_log");
	const std::string baseline_dir = box.subdir("append-baseline");

	int n = 0;
	const Samples samples = interleave(
		static_cast<int>(400 * scale),
		[&] {
			const Clock::time_point start = Clock::now();
			if (!poe::negotiation_log_append(++n % 2 ? "SW" : "HW"))
				fail("append");
			return elapsed_ns(start);
		},
		[&] { return bare_replacement(baseline_dir, content); });
	if (poe::g_state.negotiation_counter != 41)
		fail("the log left the bound");
	report_ratio("append", samples, 1.10);
	reset_plugin(store, box.file("poeclass"));
}

}  // namespace bench
