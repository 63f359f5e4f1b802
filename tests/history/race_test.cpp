// The service user owns the store's directory and may swap what its names
// hold at any moment: a hard link to a root-only file put at a name and
// taken away between the store's open and its check, or a root-owned file
// renamed in. With the host running as root, no such race may make the
// store re-own, overwrite or copy a file that is not the service user's.
// Run as root only, with the store owned by a real unprivileged account.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "history/store.h"
#include "history_fixture.h"

namespace {

using poe::core::g_state;

constexpr const char *kSecret = "root:$6$secret:0:0:precious\n";

// A file of root's that the service user must never get at, followed
// through a descriptor of its own, whatever names it is given or loses.
struct Guarded {
	std::string path;
	int fd = -1;
	struct stat before{};
};

class Race : public test::ServiceUsersStoreTest {
protected:
	void SetUp() override
	{
		ServiceUsersStoreTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		ASSERT_EQ(chown(store_dir().c_str(), user_.uid, user_.gid), 0);
		// Root's files: one in a directory of root's, to be linked in; two
		// left in the service user's own directory (as an older host may
		// have left a log), to be renamed in with their one link.
		ASSERT_EQ(mkdir(dir_.file("root").c_str(), 0755), 0);
		ASSERT_EQ(mkdir(dir_.file("home").c_str(), 0755), 0);
		ASSERT_EQ(chown(dir_.file("home").c_str(), user_.uid, user_.gid), 0);
		guard(shadow_, dir_.file("root/shadow"), 0600);
		guard(moved_, dir_.file("home/moved"), 0600);
		guard(readable_, dir_.file("home/readable"), 0644);
	}

	void TearDown() override
	{
		for (Guarded *file : {&shadow_, &moved_, &readable_})
			if (file->fd >= 0)
				close(file->fd);
		HistoryTest::TearDown();
	}

	void guard(Guarded &file, const std::string &path, mode_t mode)
	{
		file.path = path;
		ASSERT_TRUE(test::write_file(path, kSecret));
		ASSERT_EQ(chmod(path.c_str(), mode), 0);
		file.fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
		ASSERT_GE(file.fd, 0);
		ASSERT_EQ(fstat(file.fd, &file.before), 0);
	}

	int start() const
	{
		return poe::history::setup_persistent(user_.name.c_str()) &&
		       poe::history::read_negotiation_counter();
	}

	// Root's files re-owned, overwritten or copied into the store since the
	// last call; each is put right again, so that every one counts once.
	int violations() const
	{
		int found = 0;
		for (const Guarded *file : {&shadow_, &moved_, &readable_}) {
			struct stat now{};
			std::string content(4096, '\0');
			const ssize_t n = pread(file->fd, content.data(), content.size(), 0);
			content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
			const bool reowned = fstat(file->fd, &now) != 0 ||
					     now.st_uid != file->before.st_uid ||
					     now.st_gid != file->before.st_gid ||
					     now.st_mode != file->before.st_mode;
			const bool overwritten = content != kSecret;
			tally_.reowned += reowned;
			tally_.overwritten += overwritten;
			if (reowned || overwritten) {
				++found;
				(void)!fchown(file->fd, file->before.st_uid, file->before.st_gid);
				(void)!fchmod(file->fd, file->before.st_mode & 07777);
				(void)!ftruncate(file->fd, 0);
				(void)!pwrite(file->fd, kSecret, std::strlen(kSecret), 0);
			}
		}
		// Each file looked at through one descriptor: the attacker swaps
		// names under this loop as well.
		std::error_code error;
		for (const auto &entry :
		     std::filesystem::directory_iterator(store_dir(), error)) {
			const std::string path = entry.path().string();
			const int fd = open(path.c_str(),
					    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				continue;
			struct stat st{};
			std::string content;
			if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !is_guarded(st)) {
				char buffer[4096];
				for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
					content.append(buffer, static_cast<std::size_t>(n));
			}
			close(fd);
			if (content.find("precious") != std::string::npos) {
				++found;
				++tally_.copied;
				(void)unlink(path.c_str());
			}
		}
		return found;
	}

	bool is_guarded(const struct stat &st) const
	{
		for (const Guarded *file : {&shadow_, &moved_, &readable_})
			if (st.st_dev == file->before.st_dev && st.st_ino == file->before.st_ino)
				return true;
		return false;
	}

	struct Tally {
		int reowned = 0;
		int overwritten = 0;
		int copied = 0;
	};
	mutable Tally tally_;
	Guarded shadow_;
	Guarded moved_;
	Guarded readable_;
};

// ---------------------------------------------------------------------------
// A deterministic race, through the file-operations table.

enum class Attack {
	HardLink,         // shadow linked at the name before the open, unlinked after it
	RenameIn,         // moved (root's, 0600, one link) renamed onto the name
	RenameInReadable  // readable (root's, 0644, one link) renamed onto the name
};
enum class Road { SetUpLogMissing, SetUpLogPresent, Append, ReopenAfterRename };

struct RaceCase {
	const char *name;
	Road road;
	Attack attack;
};

// The hook's state: one attack, at the nth open of `target` (or after the
// rename onto it).
struct Hook {
	std::string target;
	int open_n = 0;
	bool after_rename = false;
	Attack attack = Attack::HardLink;
	std::string shadow, moved, readable;
	int opens = 0;
	bool unlink_after_open = false;
	bool fired = false;
};
Hook g_hook;

// The attacker's own moves, made with root's file-system rights (whatever
// the store's thread holds at that moment), as the service user could make
// them on a kernel with fs.protected_hardlinks=0.
template <class Move>
void as_attacker(Move move)
{
	const int uid = setfsuid(0);
	const int gid = setfsgid(0);
	move();
	(void)setfsgid(static_cast<gid_t>(gid));
	(void)setfsuid(static_cast<uid_t>(uid));
}

void attack()
{
	g_hook.fired = true;
	as_attacker([] {
		const char *target = g_hook.target.c_str();
		switch (g_hook.attack) {
		case Attack::HardLink:
			(void)unlink(target);
			if (link(g_hook.shadow.c_str(), target) == 0)
				g_hook.unlink_after_open = true;
			break;
		case Attack::RenameIn:
			// Its only name: no link count gives it away.
			(void)rename(g_hook.moved.c_str(), target);
			break;
		case Attack::RenameInReadable:
			(void)rename(g_hook.readable.c_str(), target);
			break;
		}
	});
}

// The store's calls name a file in the store's directory.
bool is_target(const char *name)
{
	return g_hook.target.ends_with(std::string("/") + name);
}

int hooked_openat(int dir, const char *name, int flags, mode_t mode)
{
	const bool at_target = !g_hook.fired && !g_hook.after_rename && is_target(name) &&
			       ++g_hook.opens == g_hook.open_n;
	if (at_target)
		attack();
	const int fd = poe::history::system_file_ops().openat(dir, name, flags, mode);
	// Between the open and the check: the link count is back to one.
	if (g_hook.unlink_after_open && is_target(name)) {
		g_hook.unlink_after_open = false;
		as_attacker([] { (void)unlink(g_hook.target.c_str()); });
	}
	return fd;
}

int hooked_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
	const int result = poe::history::system_file_ops().renameat(from_dir, from, to_dir, to);
	if (result == 0 && !g_hook.fired && g_hook.after_rename && is_target(to))
		attack();
	return result;
}

class DeterministicRace : public Race, public testing::WithParamInterface<RaceCase> {
protected:
	void arm(const std::string &target, int open_n, bool after_rename, Attack how)
	{
		g_hook = Hook{};
		g_hook.target = target;
		g_hook.open_n = open_n;
		g_hook.after_rename = after_rename;
		g_hook.attack = how;
		g_hook.shadow = shadow_.path;
		g_hook.moved = moved_.path;
		g_hook.readable = readable_.path;
		static poe::history::FileOps table;
		table = poe::history::system_file_ops();
		table.openat = hooked_openat;
		table.renameat = hooked_renameat;
		poe::history::set_file_ops_for_testing(&table);
	}

	// A genuine log of the service user's.
	void write_log(const std::string &content)
	{
		ASSERT_TRUE(test::write_file(log_path(), content));
		ASSERT_EQ(chown(log_path().c_str(), user_.uid, user_.gid), 0);
	}
};

TEST_P(DeterministicRace, NothingOfAnotherFileIsTaken)
{
	const RaceCase &c = GetParam();
	// Any change of the file-system ids clears both: the store puts them back.
	ASSERT_EQ(prctl(PR_SET_PDEATHSIG, SIGTERM), 0);
	ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1), 0);
	switch (c.road) {
	case Road::SetUpLogMissing:
		arm(tmp_path(), 1, false, c.attack);  // the leftover looked for
		EXPECT_EQ(start(), 0);
		break;
	case Road::SetUpLogPresent:
		write_log("L1\n");
		arm(log_path(), 1, false, c.attack);
		EXPECT_EQ(start(), 0);
		break;
	case Road::Append:
		write_log("L1\n");
		ASSERT_EQ(start(), 1);
		arm(tmp_path(), 1, false, c.attack);  // the new temporary log
		EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested,
							       test::kReceived),
			  0);
		EXPECT_EQ(test::read_file(log_path()), "L1\n");
		break;
	case Road::ReopenAfterRename:
		write_log("L1\n");
		ASSERT_EQ(start(), 1);
		arm(log_path(), 0, true, c.attack);
		EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested,
							       test::kReceived),
			  1)
			<< "replaced and synced";
		EXPECT_EQ(g_state.history.negotiation_log_file, nullptr) << "not opened on the file put there";
		break;
	}
	EXPECT_TRUE(g_hook.fired) << "the attack never came";
	// Whatever stream the store holds, an append copies nothing of it.
	if (g_state.history.negotiation_log_file)
		(void)poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived);
	poe::history::set_file_ops_for_testing(nullptr);
	EXPECT_EQ(violations(), 0);
	EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0) << "the host's own rights are back";
	EXPECT_EQ(setfsgid(static_cast<gid_t>(-1)), 0);
	int signal = 0;
	EXPECT_EQ(prctl(PR_GET_PDEATHSIG, &signal), 0);
	EXPECT_EQ(signal, SIGTERM) << "the parent-death signal is kept";
	EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1) << "core files can still be written";
	(void)prctl(PR_SET_PDEATHSIG, 0);
}

INSTANTIATE_TEST_SUITE_P(
	Store, DeterministicRace,
	testing::Values(
		RaceCase{"SetUpLogMissing_HardLink", Road::SetUpLogMissing, Attack::HardLink},
		RaceCase{"SetUpLogMissing_RenameIn", Road::SetUpLogMissing, Attack::RenameIn},
		RaceCase{"SetUpLogPresent_HardLink", Road::SetUpLogPresent, Attack::HardLink},
		RaceCase{"SetUpLogPresent_RenameIn", Road::SetUpLogPresent, Attack::RenameIn},
		RaceCase{"Append_HardLink", Road::Append, Attack::HardLink},
		RaceCase{"Append_RenameIn", Road::Append, Attack::RenameIn},
		RaceCase{"ReopenAfterRename_HardLink", Road::ReopenAfterRename, Attack::HardLink},
		RaceCase{"ReopenAfterRename_RenameIn", Road::ReopenAfterRename, Attack::RenameIn},
		RaceCase{"ReopenAfterRename_RenameInReadable", Road::ReopenAfterRename,
			 Attack::RenameInReadable}),
	[](const testing::TestParamInfo<RaceCase> &param) { return param.param.name; });

// ---------------------------------------------------------------------------
// A real race for a few seconds: an attacker process plants and removes hard
// links to the root-only file at both names, and renames root's files in,
// while the store restarts and appends.

// POE_RACE_SECONDS from the environment, else 3.
double race_seconds()
{
	const char *seconds = std::getenv("POE_RACE_SECONDS");
	return seconds && std::atof(seconds) > 0 ? std::atof(seconds) : 3.0;
}

// The attacker runs as root, so that its links do not depend on
// fs.protected_hardlinks; with POE_RACE_AS_SERVICE_USER set, as the service
// user itself (which can link root's files only where that is 0).
bool attack_as_service_user()
{
	return std::getenv("POE_RACE_AS_SERVICE_USER") != nullptr;
}

// `moved` is the descriptor of a root-only file with one name, which it is
// given again whenever the store has removed it.
[[noreturn]] void attack_forever(const std::string &shadow, int moved, const std::string &home,
				 const std::string &log, const std::string &tmp)
{
	const std::string link_name = home + "/link";
	const std::string moved_name = home + "/moved";
	for (unsigned round = 0;; ++round) {
		// At the temporary log's name: a link, gone again at once.
		if (link(shadow.c_str(), tmp.c_str()) == 0)
			(void)unlink(tmp.c_str());
		// At the log's name: the log replaced by a link, then the name gone.
		if (link(shadow.c_str(), link_name.c_str()) == 0) {
			if (rename(link_name.c_str(), log.c_str()) == 0)
				(void)unlink(log.c_str());
			else
				(void)unlink(link_name.c_str());
		}
		// Now and then the root-only file renamed in with its one link.
		if (round % 16 == 0) {
			struct stat st{};
			const bool named =
				fstat(moved, &st) == 0 &&
				(st.st_nlink > 0 ||
				 linkat(moved, "", AT_FDCWD, moved_name.c_str(), AT_EMPTY_PATH) == 0);
			if (named)
				(void)rename(moved_name.c_str(), round % 32 ? log.c_str() : tmp.c_str());
		}
		// A pause now and then, so that the store also gets through and
		// the race covers every road: set-up with and without a log,
		// appends and reopens.
		if (round % 4 == 3) {
			const auto until = std::chrono::steady_clock::now() +
					   std::chrono::microseconds(200);
			while (std::chrono::steady_clock::now() < until)
				sched_yield();
		}
	}
}

TEST_F(Race, AnAttackerAtBothNamesGetsNothing)
{
	poe::history::set_file_ops_for_testing(nullptr);  // the real calls, the real clock
	const pid_t attacker = fork();
	ASSERT_GE(attacker, 0);
	if (attacker == 0 && attack_as_service_user() &&
	    (setgroups(0, nullptr) != 0 || setgid(user_.gid) != 0 || setuid(user_.uid) != 0))
		_exit(1);
	if (attacker == 0)
		attack_forever(shadow_.path, moved_.fd, dir_.file("home"), log_path(), tmp_path());

	const auto end = std::chrono::steady_clock::now() +
			 std::chrono::duration<double>(race_seconds());
	int starts = 0, started = 0, appends = 0, appended = 0, violated = 0;
	while (std::chrono::steady_clock::now() < end) {
		plugin_exit();
		++starts;
		if (start()) {
			++started;
			for (int i = 0; i < 5 && g_state.history.negotiation_log_file; ++i) {
				++appends;
				appended += poe::history::negotiation_log_append(
					i % 2 ? "SW" : "HW", test::kRequested, test::kReceived);
				violated += violations();
			}
		}
		violated += violations();
		test::clear_log();
	}
	kill(attacker, SIGKILL);
	int status = 0;
	ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
	plugin_exit();

	RecordProperty("starts", starts);
	RecordProperty("started", started);
	RecordProperty("appends", appends);
	RecordProperty("appended", appended);
	RecordProperty("violations", violated);
	std::printf("race: %d starts (%d set up), %d appends (%d replaced the log), "
		    "%d violations (%d re-owned or re-moded, %d overwritten, %d copied)\n",
		    starts, started, appends, appended, violated, tally_.reowned,
		    tally_.overwritten, tally_.copied);
	EXPECT_GT(starts, 0);
	EXPECT_EQ(violated, 0);
	EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0) << "the host's own rights are back";
}

}  // namespace
