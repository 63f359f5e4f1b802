// append: negotiation_log_append on a log of 41 lines, against the same
// bytes written by the same durable replacement with bare system calls.
// append_as_owner, run as root: the same with the store owned by an
// unprivileged account, so that every append takes that account's rights
// and gives them back.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "benchmarks.h"
#include "core/state.h"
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

namespace {

// A user other than root with a group of its name, as a service user is.
bool find_service_user(std::string &name, uid_t &uid, gid_t &gid)
{
	bool found = false;
	setpwent();
	while (const passwd *pw = getpwent()) {
		if (pw->pw_uid == 0)
			continue;
		if (const group *gr = getgrnam(pw->pw_name)) {
			name = pw->pw_name;
			uid = pw->pw_uid;
			gid = gr->gr_gid;
			found = true;
			break;
		}
	}
	endpwent();
	return found;
}

void measure(const Sandbox &box, double scale, const std::string &name, const std::string &store,
	     const std::string &user)
{
	reset_plugin(store, box.file("poeclass"));
	if (!poe::history::setup_persistent(user.c_str()) || !poe::history::read_negotiation_counter())
		fail("store set-up in " + store);
	for (int i = 0; i < 41; ++i)  // to the bound: every later append rewrites 41 lines
		if (!poe::history::negotiation_log_append("HW", 25.5, 13.0))
			fail("filling the log");
	const std::string content = test::read_file(store + "/negotiation_log");
	const std::string baseline_dir = box.subdir(name + "-baseline");

	int n = 0;
	const Samples samples = interleave(
		static_cast<int>(400 * scale),
		[&] {
			const Clock::time_point start = Clock::now();
			if (!poe::history::negotiation_log_append(++n % 2 ? "SW" : "HW", 25.5,
								  13.0))
				fail("append");
			return elapsed_ns(start);
		},
		[&] { return bare_replacement(baseline_dir, content); });
	if (poe::core::g_state.history.negotiation_counter != 41)
		fail("the log left the bound");
	report_ratio(name, samples, 1.10);
	reset_plugin(store, box.file("poeclass"));
}

}  // namespace

void append_benchmark(const Sandbox &box, double scale)
{
	measure(box, scale, "append", box.file("append-store"), test::current_user_name());

	std::string user;
	uid_t uid = 0;
	gid_t gid = 0;
	if (geteuid() != 0 || !find_service_user(user, uid, gid))
		return;
	// The service user must reach the store through the sandbox.
	const std::string store = box.file("append-owned-store");
	if (chmod(box.dir().c_str(), 0711) != 0 || mkdir(store.c_str(), 0755) != 0 ||
	    chown(store.c_str(), uid, gid) != 0)
		fail("a store for " + user + " in " + box.dir());
	measure(box, scale, "append_as_owner", store, user);
}

}  // namespace bench
