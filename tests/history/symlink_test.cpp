// The persistent directory belongs to the service user, who may plant
// symbolic links in it. None may make the plugin change, read, create or
// re-own a file elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/state.h"
#include "history/log_append.h"
#include "history/store.h"
#include "history_fixture.h"

namespace {

using poe::g_state;
using test::Log;

// The system's text for ELOOP, the error open gives when told not to follow a link and the last
// part of the path is one.
constexpr const char *kLoop = "Too many levels of symbolic links";

struct Snapshot {
	std::string content;
	struct stat st;
};

class Symlinks : public test::HistoryTest {
protected:
	const std::string user_ = test::current_user_name();
	// Lies beside the store directory, not in it, so only a followed link can lead the plugin
	// here.
	std::string outside() const { return dir_.file("elsewhere"); }

	int start()
	{
		return poe::setup_persistent(user_.c_str()) && poe::read_negotiation_counter();
	}

	// Needs the store directory to exist and the name to be free. The target need not exist, which
	// is how the dangling cases are made.
	void plant(const std::string &name)
	{
		ASSERT_EQ(symlink(outside().c_str(), dir_.file("persistent/" + name).c_str()), 0);
	}

	Snapshot snapshot() const
	{
		Snapshot s{test::read_file(outside()), {}};
		EXPECT_EQ(stat(outside().c_str(), &s.st), 0);
		return s;
	}

	// The outside file is as it was, was never opened and never re-owned.
	void expect_untouched(const Snapshot &before)
	{
		// Reading the file for this snapshot can move its access time, which is why that one is
		// not compared.
		const Snapshot after = snapshot();
		EXPECT_EQ(after.content, before.content);
		EXPECT_EQ(after.st.st_size, before.st.st_size);
		EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
		EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
		// The change time moves on a chown or chmod even if the values stay the same, so it also
		// catches a file given again to its present owner.
		EXPECT_EQ(after.st.st_ctim.tv_sec, before.st.st_ctim.tv_sec)
			<< "owner or mode changed";
		EXPECT_EQ(after.st.st_ctim.tv_nsec, before.st.st_ctim.tv_nsec)
			<< "owner or mode changed";
		// Device and inode identify the file even when it was reached under the link's name.
		const test::FileOpsDouble::FileId id{before.st.st_dev, before.st.st_ino};
		for (const auto &opened : ops().opened())
			EXPECT_FALSE(opened == id) << "opened through the link";
		for (const auto &change : ops().owner_changes())
			EXPECT_FALSE(change.dev == id.dev && change.ino == id.ino) << "re-owned";
	}
};

TEST_F(Symlinks, AtStart)
{
	struct Case {
		const char *name;
		const char *planted;
	};
	const Case cases[] = {
		{"log", "negotiation_log"},
		{"temporary log while the log is missing", "negotiation_log.tmp"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Gives each case a fixture of its own: the mkdir below fails if a store directory is
		// already there.
		SetUp();
		dir_.write("elsewhere", "precious\n");
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		plant(c.planted);
		// Taken after the link is planted and before the start, so that only the plugin can cause
		// a difference.
		const Snapshot before = snapshot();
		const int fds = test::open_fd_count();

		EXPECT_EQ(start(), 0);
		EXPECT_EQ(test::captured_log(),
			  (Log{{3, std::string("Failed to open negotiation counter file: ") +
					   kLoop}}));
		expect_untouched(before);
		EXPECT_EQ(g_state.negotiation_log_file, nullptr);
		EXPECT_EQ(test::open_fd_count(), fds);
		struct stat link{};
		EXPECT_EQ(lstat(dir_.file(std::string("persistent/") + c.planted).c_str(), &link),
			  0);
		EXPECT_TRUE(S_ISLNK(link.st_mode)) << "left for an administrator to see";
		TearDown();
	}
}

// Opening a dangling link for creation would normally create its target, so here a followed link
// would show as a new file outside the store.
TEST_F(Symlinks, DanglingTemporaryLogAtStartCreatesNothingElsewhere)
{
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	plant("negotiation_log.tmp");
	EXPECT_EQ(start(), 0);
	EXPECT_FALSE(test::file_exists(outside()));
	EXPECT_FALSE(test::file_exists(log_path()));
}

TEST_F(Symlinks, TemporaryLogBeforeAnAppend)
{
	for (const bool target_exists : {false, true}) {
		SCOPED_TRACE(target_exists ? "existing target" : "dangling");
		SetUp();
		if (target_exists)
			dir_.write("elsewhere", "precious\n");
		// Has to come before the link is planted: a start that met the link would fail before
		// there was an append to test.
		open_store("L1\n");
		plant("negotiation_log.tmp");
		// Without a target there is nothing to record; that round checks instead that no file
		// appeared.
		const Snapshot before = target_exists ? snapshot() : Snapshot{};
		ops().restart();

		EXPECT_EQ(poe::negotiation_log_append("SW"), 0);
		EXPECT_EQ(test::captured_log(),
			  (Log{{3, std::string("Failed to open temporary file: ") + kLoop}}));
		if (target_exists)
			expect_untouched(before);
		else
			EXPECT_FALSE(test::file_exists(outside()));
		EXPECT_EQ(test::read_file(log_path()), "L1\n");
		// A failed append must not count its entry: the counter stays at the one line in the log.
		EXPECT_EQ(g_state.negotiation_counter, 1);
		TearDown();
	}
}

TEST_F(Symlinks, LogSwappedForALinkWhileRunning)
{
	// Three forged lines against two real ones: had the history been read through the link, the
	// log would hold the forged text and the count would be 4, not 3.
	dir_.write("elsewhere", "forged 1\nforged 2\nforged 3\n");
	open_store("L1\nL2\n");
	// Removes only the name; the stream opened at the start still reaches the old content.
	ASSERT_EQ(unlink(log_path().c_str()), 0);
	plant("negotiation_log");
	const Snapshot before = snapshot();
	ops().restart();

	// The history is read through the stream opened at start and the link is
	// replaced by the new log.
	g_state.received_power = 13.0;
	EXPECT_EQ(poe::negotiation_log_append("SW"), 1);
	expect_untouched(before);
	struct stat now{};
	// lstat, because stat would follow a link that was left in place and report the regular file
	// behind it.
	ASSERT_EQ(lstat(log_path().c_str(), &now), 0);
	EXPECT_TRUE(S_ISREG(now.st_mode));
	const std::string expected = "L1\nL2\n" + entry("SW", "13.0");
	EXPECT_EQ(test::read_file(log_path()), expected);
	EXPECT_EQ(g_state.negotiation_counter, 3);

	// A fresh start counts the lines of the new log by its name: 2 old ones and 1 appended give 3,
	// the same as the running counter.
	plugin_exit();
	EXPECT_EQ(start(), 1);
	EXPECT_EQ(g_state.negotiation_counter, 3);
}

}  // namespace
