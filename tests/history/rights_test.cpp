// The switch to the store owner's rights and the directory held by
// descriptor: what a step leaves of the thread (its signal mask, its
// parent-death signal, the dumpable flag), what it does when the switch does
// not take, and where a path through symbolic links may lead it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "history/store.h"
#include "history_fixture.h"
#include "named_case.h"

namespace {

using poe::core::g_state;
using test::Log;

const poe::history::FileOps &real()
{
	return poe::history::system_file_ops();
}

// ---------------------------------------------------------------------------
// Played rights: the store's files appear to be another account's, and the
// switch of the file-system ids is played, not made, so that a test can
// make it refuse or take without root.

constexpr uid_t kOwnerUid = 4343;
constexpr gid_t kOwnerGid = 4242;

struct Played {
	bool takes = true;
	uid_t fsuid = 0;
	gid_t fsgid = 0;
	std::vector<int> prctl_options;
	std::string plant_name;  // unlinkat of this name puts `plant_from` back at it
	std::string plant_from;
	bool planted = false;
};
Played g_played;

int played_fstat(int fd, struct stat *out)
{
	const int result = real().fstat(fd, out);
	if (result == 0 && out->st_uid == geteuid()) {
		out->st_uid = kOwnerUid;
		out->st_gid = kOwnerGid;
	}
	return result;
}

template <class Id>
int played_switch(Id id, Id &now)
{
	const Id before = now;
	if (g_played.takes && id != static_cast<Id>(-1))
		now = id;
	return static_cast<int>(before);
}

int played_setfsuid(uid_t uid)
{
	return played_switch(uid, g_played.fsuid);
}

int played_setfsgid(gid_t gid)
{
	return played_switch(gid, g_played.fsgid);
}

int recorded_prctl(int option, unsigned long argument)
{
	g_played.prctl_options.push_back(option);
	return real().prctl(option, argument);
}

// What a service user would do between the removal of a name and the
// exclusive creation at it: put a link to another file there.
int planting_unlinkat(int dir, const char *name, int flags)
{
	const int result = real().unlinkat(dir, name, flags);
	if (!g_played.planted && g_played.plant_name == name) {
		// Planted only when the link took: a test that plants nothing
		// proves nothing.
		g_played.planted = linkat(AT_FDCWD, g_played.plant_from.c_str(), dir, name, 0) == 0;
	}
	return result;
}

class PlayedRights : public test::HistoryTest {
protected:
	void SetUp() override
	{
		HistoryTest::SetUp();
		g_played = Played{};
		g_played.fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
		g_played.fsgid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
	}
	void TearDown() override
	{
		poe::history::set_file_ops_for_testing(nullptr);
		HistoryTest::TearDown();
	}

	static void install()
	{
		static poe::history::FileOps table;
		table = real();
		table.fstat = played_fstat;
		table.setfsuid = played_setfsuid;
		table.setfsgid = played_setfsgid;
		table.prctl = recorded_prctl;
		table.unlinkat = planting_unlinkat;
		poe::history::set_file_ops_for_testing(&table);
	}
};

// The one defence left when the switch does not take (a host that is
// neither root nor the store's owner): a file is made only where none is
// (O_EXCL), so that a link put at the name after its removal is neither
// truncated nor written.
struct PlantCase {
	const char *name;
	bool append;  // else the first start, in a directory it makes
	const char *message;
};

using test::PrintTo;

class PlantedWhileTheSwitchIsRefused : public PlayedRights,
				       public testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedWhileTheSwitchIsRefused, TheLinkedFileIsNotTouched)
{
	const PlantCase &c = GetParam();
	const std::string outside = dir_.write("outside", "not the history's\n");
	if (c.append)
		open_store("L1\n");
	g_played.takes = false;
	g_played.plant_name = "negotiation_log.tmp";
	g_played.plant_from = outside;
	install();

	const int result =
		c.append ? poe::history::negotiation_log_append("SW", test::kRequested,
								test::kReceived)
			 : poe::history::setup_persistent(test::current_user_name().c_str());
	EXPECT_TRUE(g_played.planted) << "the name was never removed, or the link failed";
	EXPECT_EQ(result, 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, std::string(c.message) + ": File exists"}}));
	EXPECT_EQ(test::read_file(outside), "not the history's\n");
	struct stat st{};
	ASSERT_EQ(stat(outside.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 18);
	if (c.append) {
		EXPECT_EQ(test::read_file(log_path()), "L1\n");
		EXPECT_EQ(g_state.history.negotiation_counter, 1);
	} else {
		EXPECT_FALSE(test::file_exists(log_path()));
	}
}

INSTANTIATE_TEST_SUITE_P(
	Store, PlantedWhileTheSwitchIsRefused,
	testing::Values(PlantCase{"Append", true, "Failed to open temporary file"},
			PlantCase{"FirstStart", false, "Failed to open negotiation counter file"}),
	test::case_name);

// The dumpable flag is the whole process's: a step whose switch left it as
// it was does not set it, so that no other thread's change is undone.
TEST_F(PlayedRights, TheDumpableFlagIsSetOnlyWhenTheSwitchChangedIt)
{
	open_store("L1\n");
	install();
	ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	EXPECT_FALSE(g_played.prctl_options.empty()) << "the switch was taken";
	for (const int option : g_played.prctl_options)
		EXPECT_NE(option, PR_SET_DUMPABLE);
	EXPECT_EQ(g_played.fsuid, static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))))
		<< "given back";
}

// ---------------------------------------------------------------------------
// Real rights: as root, with the store owned by an unprivileged account.

class RealRights : public test::ServiceUsersStoreTest {
protected:
	void TearDown() override
	{
		poe::history::set_file_ops_for_testing(nullptr);
		HistoryTest::TearDown();
	}

	// A store of the service user's at `path`, set up.
	void service_users_store(const std::string &path)
	{
		ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
		ASSERT_EQ(chown(path.c_str(), user_.uid, user_.gid), 0);
		ASSERT_EQ(start(), 1);
		test::clear_log();
	}

	int start() const
	{
		return poe::history::setup_persistent(user_.name.c_str()) &&
		       poe::history::read_negotiation_counter();
	}

};

// A signal that comes during a step: its handler runs once the host's own
// rights and signal mask are back.
volatile sig_atomic_t g_handled = 0;
volatile sig_atomic_t g_handler_fsuid = -1;
bool g_raise_in_fsync = false;

void on_usr1(int)
{
	g_handler_fsuid = setfsuid(static_cast<uid_t>(-1));
	g_handled = 1;
}

int raising_fsync(int fd)
{
	if (g_raise_in_fsync) {
		g_raise_in_fsync = false;
		(void)kill(getpid(), SIGUSR1);
	}
	return real().fsync(fd);
}

TEST_F(RealRights, ASignalHandlerDuringAStepRunsWithTheHostsRights)
{
	service_users_store(store_dir());
	struct sigaction action{};
	struct sigaction before{};
	action.sa_handler = on_usr1;
	sigemptyset(&action.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
	// The host's own mask, which the step must give back as it was.
	sigset_t usr2;
	sigset_t host_mask;
	sigemptyset(&usr2);
	sigaddset(&usr2, SIGUSR2);
	ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &host_mask), 0);

	static poe::history::FileOps table;
	table = real();
	table.fsync = raising_fsync;
	poe::history::set_file_ops_for_testing(&table);
	g_handled = 0;
	g_handler_fsuid = -1;
	g_raise_in_fsync = true;
	const int result =
		poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived);
	poe::history::set_file_ops_for_testing(nullptr);

	sigset_t after;
	ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &host_mask, &after), 0);
	ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
	EXPECT_EQ(result, 1);
	EXPECT_FALSE(g_raise_in_fsync) << "the signal was never sent";
	EXPECT_EQ(g_handled, 1) << "handled by the end of the step";
	EXPECT_EQ(g_handler_fsuid, 0) << "the handler ran with the service user's rights";
	EXPECT_EQ(sigismember(&after, SIGUSR2), 1) << "the host's mask is back";
	EXPECT_EQ(sigismember(&after, SIGUSR1), 0);
}

// The kernel clears the parent-death signal at each change of the
// file-system ids. A parent that dies while it is cleared sends nothing:
// the step sends it itself once the signal is back.
pid_t g_parent = 0;

int killing_fsync(int fd)
{
	if (g_parent != 0) {
		(void)kill(g_parent, SIGKILL);
		// Until this process has been given to the test's process.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (getppid() == g_parent && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		g_parent = 0;
	}
	return real().fsync(fd);
}

TEST_F(RealRights, AParentThatDiesDuringAStepStillSignalsTheHost)
{
	service_users_store(store_dir());
	// Orphans of the test's children come to the test, which can then
	// wait for the host it started. qemu-user does not emulate it.
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		GTEST_SKIP() << "cannot become the children's subreaper here: "
			     << std::strerror(errno);
	int pids[2];
	ASSERT_EQ(pipe(pids), 0);

	const pid_t parent = fork();
	ASSERT_GE(parent, 0);
	if (parent == 0) {
		close(pids[0]);
		const pid_t host = fork();
		if (host == 0) {
			(void)prctl(PR_SET_PDEATHSIG, SIGTERM);
			g_parent = getppid();
			const pid_t self = getpid();
			if (write(pids[1], &self, sizeof self) != sizeof self)
				_exit(3);
			static poe::history::FileOps table;
			table = real();
			table.fsync = killing_fsync;
			poe::history::set_file_ops_for_testing(&table);
			const int result = poe::history::negotiation_log_append(
				"SW", test::kRequested, test::kReceived);
			_exit(result == 1 ? 0 : 4);  // outlived its parent
		}
		for (;;)
			pause();
	}
	close(pids[1]);
	pid_t host = -1;
	const bool got = read(pids[0], &host, sizeof host) == sizeof host;
	close(pids[0]);
	int status = 0;
	EXPECT_EQ(waitpid(parent, &status, 0), parent);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	if (got) {
		EXPECT_EQ(waitpid(host, &status, 0), host);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
			<< "the host outlived its parent: status " << status;
	}
	EXPECT_TRUE(got);
	(void)prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// ---------------------------------------------------------------------------
// The path to the store through symbolic links, as camera images make the
// persistent directory a link into a data partition.

enum class Owner { Root, ServiceUser };

// The link at the store's path and where it leads (relative): the service
// user's store in root's data partition, root's store there, or the service
// user's store in a directory of its own. As systemd's CHASE_SAFE: from what
// the service user owns, no step may lead to what root owns, so its link
// may lead only through its own directories.
enum class Target { DataService, DataRoot, Home };

struct LinkCase {
	const char *name;
	Owner link;
	Target target;
	bool refused;
};

class StoreBehindALink : public RealRights, public testing::WithParamInterface<LinkCase> {
protected:
	void SetUp() override
	{
		RealRights::SetUp();
		if (IsSkipped())
			return;
		// The data partition, root's, with a store of each owner in it;
		// and the service user's own directory with its store.
		ASSERT_EQ(mkdir(dir_.file("data").c_str(), 0755), 0);
		ASSERT_EQ(mkdir(root_store().c_str(), 0755), 0);
		ASSERT_EQ(mkdir(dir_.file("home").c_str(), 0755), 0);
		for (const std::string &path :
		     {dir_.file("data/service"), dir_.file("home"), dir_.file("home/store")}) {
			if (!test::file_exists(path)) {
				ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
			}
			ASSERT_EQ(chown(path.c_str(), user_.uid, user_.gid), 0);
		}
	}

	std::string root_store() const { return dir_.file("data/root"); }
	static const char *relative(Target target)
	{
		return target == Target::DataService ? "data/service"
		       : target == Target::DataRoot  ? "data/root"
						     : "home/store";
	}

	// Points the store's path at `target`, the link owned by `owner`, as
	// the service user can do to a link of its own at any moment.
	void link_to(const char *target, Owner owner)
	{
		(void)unlink(store_dir().c_str());
		ASSERT_EQ(symlink(target, store_dir().c_str()), 0);
		if (owner == Owner::ServiceUser) {
			ASSERT_EQ(lchown(store_dir().c_str(), user_.uid, user_.gid), 0);
		}
	}

	std::string refusal(const std::string &target) const
	{
		return "unsafe path " + store_dir_slash() + ": " + store_dir() + ", owned by uid " +
		       std::to_string(user_.uid) + ", leads to " + target + ", owned by uid 0";
	}
};

TEST_P(StoreBehindALink, IsFollowedUnlessItLeadsFromAnotherAccountToRoot)
{
	const LinkCase &c = GetParam();
	link_to(relative(c.target), c.link);
	const std::string store = dir_.file(relative(c.target));

	const int result = start();
	if (c.refused) {
		EXPECT_EQ(result, 0);
		EXPECT_EQ(test::captured_log(),
			  (Log{{3, "Failed to open negotiation counter file: " +
					   refusal(dir_.file("data"))}}));
		EXPECT_TRUE(std::filesystem::is_empty(store)) << "nothing made there";
		return;
	}
	ASSERT_EQ(result, 1);
	EXPECT_TRUE(test::captured_log().empty());
	ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(test::read_file(store + "/negotiation_log"), entry("SW", "13.0"));
	struct stat st{};
	ASSERT_EQ(stat((store + "/negotiation_log").c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, c.target == Target::DataRoot ? 0u : user_.uid)
		<< "with the directory owner's rights";
}

INSTANTIATE_TEST_SUITE_P(
	Store, StoreBehindALink,
	testing::Values(
		LinkCase{"RootsLinkIntoTheDataPartition", Owner::Root, Target::DataService, false},
		LinkCase{"RootsLinkToRootsStore", Owner::Root, Target::DataRoot, false},
		LinkCase{"ServiceUsersLinkIntoItsOwnDirectory", Owner::ServiceUser, Target::Home,
			 false},
		LinkCase{"ServiceUsersLinkToRootsStore", Owner::ServiceUser, Target::DataRoot, true},
		LinkCase{"ServiceUsersLinkThroughRootsPartition", Owner::ServiceUser,
			 Target::DataService, true}),
	test::case_name);

// The service user points its link at root's directory while the host runs:
// the step under way stays in the directory it opened, and the next step is
// refused, naming the path.
std::string g_link;
std::string g_retarget;
uid_t g_link_uid = 0;
gid_t g_link_gid = 0;
bool g_retargeted = false;

int retargeting_openat(int dir, const char *name, int flags, mode_t mode)
{
	if (!g_retargeted && (flags & O_CREAT)) {
		g_retargeted = true;
		// With root's file rights: the step holds the service user's.
		const int uid = setfsuid(0);
		const int gid = setfsgid(0);
		(void)unlink(g_link.c_str());
		const bool moved = symlink(g_retarget.c_str(), g_link.c_str()) == 0 &&
				   lchown(g_link.c_str(), g_link_uid, g_link_gid) == 0;
		(void)setfsgid(static_cast<gid_t>(gid));
		(void)setfsuid(static_cast<uid_t>(uid));
		if (!moved)
			return -1;
	}
	return real().openat(dir, name, flags, mode);
}

TEST_F(StoreBehindALink, RetargetedDuringAStepLeadsNowhereElse)
{
	link_to("home/store", Owner::ServiceUser);
	ASSERT_EQ(start(), 1);
	test::clear_log();
	g_link = store_dir();
	g_retarget = "data/root";
	g_link_uid = user_.uid;
	g_link_gid = user_.gid;
	g_retargeted = false;
	static poe::history::FileOps table;
	table = poe::history::ops();  // the double's clock
	table.openat = retargeting_openat;
	poe::history::set_file_ops_for_testing(&table);

	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	EXPECT_TRUE(g_retargeted);
	const std::string log = dir_.file("home/store/negotiation_log");
	EXPECT_EQ(test::read_file(log), entry("SW", "13.0"));
	EXPECT_TRUE(std::filesystem::is_empty(root_store())) << "the step stayed where it began";

	test::clear_log();
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Failed to open temporary file: " + refusal(dir_.file("data"))}}));
	EXPECT_TRUE(std::filesystem::is_empty(root_store()));
	EXPECT_EQ(test::read_file(log), entry("SW", "13.0"));
}

}  // namespace
