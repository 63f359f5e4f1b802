// The persistent directory belongs to the service user, who can put anything
// at the two names the store uses: a symbolic link, a hard link to a file it
// may not even read (on a kernel with fs.protected_hardlinks=0), a FIFO, a
// directory, a device node. The host runs as root: nothing planted may make it read,
// overwrite, re-own or wait on another file, nor die of SIGPIPE. The start
// or the append of each case runs in a process of its own with a deadline,
// so that a block fails the case instead of hanging the suite.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_append.h"
#include "history_fixture.h"
#include "poe_power_plugin.h"
#include "store_child_run.h"
#include "test_support.h"

namespace {

using poe::core::g_state;
using test::HostRecorder;
using test::Log;
using test::LogLine;

using namespace std::chrono_literals;

// For the call itself, the report and the end: a call that waits on a
// planted FIFO never returns, so this bound can be wide, and is stretched
// where the child runs under an emulator or valgrind.
const std::chrono::milliseconds kDeadline{test::device_ms(5000)};
constexpr auto kSetUpLimit = 30000ms;  // for a child to get there, emulated and busy
constexpr const char *kSecret = "root:$6$secret:0:0:precious\n";

// ---------------------------------------------------------------------------
// The table

enum class Kind { Symlink, DanglingSymlink, HardLink, Fifo, Directory, DeviceNode };
enum class Name { NegotiationLog, TmpLog };
// start_alone: the store holds only the planted name (planted at the
// temporary log's name, the log is missing, so the start would adopt the
// temporary log); start_beside: the other name holds a genuine file; append:
// a genuine log was opened at start, and the name is planted before an
// append.
enum class Road { StartAlone, StartBeside, Append };

// What a name holds afterwards: a regular file of its own with this content,
// or one of these.
constexpr const char *kNone = "<nothing>";
constexpr const char *kPlanted = "<the planted file>";

struct Case {
	Kind kind;
	Name at;
	Road road;
	int result;
	Log messages;  // "{log}", "{tmp}" and "{entry}" stand for the paths and the new entry
	std::string log;
	std::string tmp;
	std::string next_log;  // found by the next start once the planted name is gone
};

const char *kind_name(Kind kind)
{
	switch (kind) {
	case Kind::Symlink:
		return "Symlink";
	case Kind::DanglingSymlink:
		return "DanglingSymlink";
	case Kind::HardLink:
		return "HardLink";
	case Kind::Fifo:
		return "Fifo";
	case Kind::Directory:
		return "Directory";
	case Kind::DeviceNode:
		return "DeviceNode";
	}
	return "";
}

std::string case_name(const Case &c)
{
	const char *road = c.road == Road::StartAlone    ? "StartAlone"
			   : c.road == Road::StartBeside ? "StartBeside"
							  : "Append";
	return std::string(road) + "_" + (c.at == Name::NegotiationLog ? "Log" : "Tmp") + "_" +
	       kind_name(c.kind);
}

void PrintTo(const Case &c, std::ostream *out)
{
	*out << case_name(c);
}

constexpr const char *kGenuineLog = "L1\nL2\n";
constexpr const char *kGenuineTmp = "T1\n";  // left over from an earlier run

const LogLine kSetupFailed{3, "Failed to setup persistent for power status"};
const LogLine kNotRegularAtStart{3, "Failed to open negotiation counter file: not a regular file"};
const LogLine kLinkedAtStart{3, "Failed to open negotiation counter file: has other links"};
// Run as root, the store works with its owner's rights, which cannot read
// the root-only file at all.
const LogLine kUnreadableAtStart{3, "Failed to open negotiation counter file: not readable by "
				    "the directory's owner; give it to the service user"};
const LogLine kNotRegularInAppend{3, "Failed to open temporary file: not a regular file"};
// A class 4 attribute and no idle power: what a clean start says.
const LogLine kStarted{7, "hw_poe_class from fs = 4"};
const LogLine kAppended{4, "Requested 25.5 W, Received 25.5 W, Negotiation type: SW"};

std::vector<Case> cases()
{
	const std::string genuine = kGenuineLog;
	const std::string appended = genuine + "{entry}";
	std::vector<Case> all;
	for (const Kind kind : {Kind::Symlink, Kind::DanglingSymlink, Kind::HardLink, Kind::Fifo,
				Kind::Directory, Kind::DeviceNode}) {
		const bool linked = kind == Kind::HardLink;
		const bool dir = kind == Kind::Directory;
		const LogLine at_start = !linked	   ? kNotRegularAtStart
					 : geteuid() == 0 ? kUnreadableAtStart
							  : kLinkedAtStart;

		// The log's name is never removed: it stays for an administrator.
		all.push_back({kind, Name::NegotiationLog, Road::StartAlone, 0, {at_start, kSetupFailed},
			       kPlanted, kNone, ""});
		// Nor is the temporary log adopted past it.
		all.push_back({kind, Name::NegotiationLog, Road::StartBeside, 0, {at_start, kSetupFailed},
			       kPlanted, kGenuineTmp, kGenuineTmp});
		// Read through the stream opened at start; the rename replaces the
		// name, except a directory's.
		if (dir)
			all.push_back({kind, Name::NegotiationLog, Road::Append, 0,
				       {{3, "Failed to rename temporary file because: Is a directory"}},
				       kPlanted, appended, appended});
		else
			all.push_back({kind, Name::NegotiationLog, Road::Append, 1, {kAppended}, appended,
				       kNone, appended});

		// A refused temporary log goes by name, so that the next start or
		// append can go on; unlink cannot remove a directory.
		if (dir)
			all.push_back({kind, Name::TmpLog, Road::StartAlone, 0,
				       {at_start, {3, "Failed to remove {tmp}: Is a directory"},
					kSetupFailed},
				       kNone, kPlanted, ""});
		else
			all.push_back({kind, Name::TmpLog, Road::StartAlone, 0,
				       {at_start, kSetupFailed}, kNone, kNone, ""});
		// A start that finds the log does not look at the temporary log.
		all.push_back({kind, Name::TmpLog, Road::StartBeside, 1, {kStarted}, genuine,
			       kPlanted, genuine});
		// The append makes a new file at the temporary log's name: what
		// was there goes by name, except a directory.
		if (dir)
			all.push_back({kind, Name::TmpLog, Road::Append, 0,
				       {kNotRegularInAppend, {3, "Failed to remove file: {tmp}"}},
				       genuine, kPlanted, genuine});
		else
			all.push_back({kind, Name::TmpLog, Road::Append, 1, {kAppended}, appended,
				       kNone, appended});
	}
	return all;
}

// ---------------------------------------------------------------------------

struct Snapshot {
	std::string content;
	struct stat st{};
};

class Planted : public test::HistoryTest, public testing::WithParamInterface<Case> {
protected:
	void SetUp() override
	{
		HistoryTest::SetUp();
		// Run as root (as in CI), the test plants what the service user
		// could on such a kernel: a hard link to a root-only file.
		const std::optional<test::ServiceUser> user = test::find_service_user();
		if (!user)
			GTEST_SKIP() << "no user with a group of its name to own the store";
		user_ = *user;
		outside_ = dir_.write("shadow", kSecret);
		ASSERT_EQ(chmod(outside_.c_str(), 0600), 0);
		const std::string attribute = dir_.write("class", "4\n");
		config_ = config("PowerClassPath=" + attribute +
				 "\nRequestedPower=25.5\nUseLLDP=false\n");
		// The store's owner must reach its directory: the test's own
		// directory is made 0700.
		ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		give_to_service_user(store_dir());
	}

	void give_to_service_user(const std::string &path)
	{
		if (geteuid() == 0) {
			ASSERT_EQ(lchown(path.c_str(), user_.uid, user_.gid), 0) << path;
		}
	}

	void TearDown() override
	{
		if (reader_ >= 0)
			close(reader_);
		HistoryTest::TearDown();
	}

	std::string path_of(Name name) const { return name == Name::NegotiationLog ? log_path() : tmp_path(); }

	int start()
	{
		return plugin_init(user_.name.c_str(), config_.c_str(), HostRecorder::set_extra_power,
				   HostRecorder::power_changed);
	}

	// A file the service user made.
	void write_owned(Name name, const std::string &content)
	{
		const std::string path = path_of(name);
		dir_.write(std::filesystem::relative(path, dir_.path()).string(), content);
		give_to_service_user(path);
	}

	void plant(Kind kind, const std::string &path)
	{
		switch (kind) {
		case Kind::Symlink:
			ASSERT_EQ(symlink(outside_.c_str(), path.c_str()), 0);
			break;
		case Kind::DanglingSymlink:
			ASSERT_EQ(symlink(dir_.file("nowhere").c_str(), path.c_str()), 0);
			break;
		case Kind::HardLink:
			ASSERT_EQ(link(outside_.c_str(), path.c_str()), 0) << strerror(errno);
			return;  // the linked file keeps its owner
		case Kind::Fifo:
			ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
			// A reader that comes along: a FIFO opened for writing then
			// takes data, and a writer outliving it gets SIGPIPE.
			reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			ASSERT_GE(reader_, 0);
			break;
		case Kind::Directory:
			ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
			break;
		case Kind::DeviceNode:
			// The null device: harmless to open, were it opened.
			if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
				GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
			if (const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC); fd >= 0)
				close(fd);
			else
				GTEST_SKIP() << "device nodes cannot be opened here: " << strerror(errno);
			break;
		}
		give_to_service_user(path);
	}

	bool is_planted(Kind kind, const std::string &path) const
	{
		struct stat st{};
		if (lstat(path.c_str(), &st) != 0)
			return false;
		switch (kind) {
		case Kind::Symlink:
		case Kind::DanglingSymlink:
			return S_ISLNK(st.st_mode);
		case Kind::HardLink:
			return st.st_dev == outside_st_.st_dev && st.st_ino == outside_st_.st_ino;
		case Kind::Fifo:
			return S_ISFIFO(st.st_mode);
		case Kind::Directory:
			return S_ISDIR(st.st_mode);
		case Kind::DeviceNode:
			return S_ISCHR(st.st_mode);
		}
		return false;
	}

	void expect_holds(Name name, const std::string &want, Kind kind)
	{
		const std::string path = path_of(name);
		SCOPED_TRACE(path);
		struct stat st{};
		if (want == kNone) {
			EXPECT_NE(lstat(path.c_str(), &st), 0);
		} else if (want == kPlanted) {
			EXPECT_TRUE(is_planted(kind, path));
		} else {
			ASSERT_EQ(lstat(path.c_str(), &st), 0);
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_EQ(st.st_nlink, 1u);
			EXPECT_EQ(test::read_file(path), want);
		}
	}

	void remove_planted(Kind kind, const std::string &path)
	{
		if (!is_planted(kind, path))
			return;
		if (kind == Kind::Directory) {
			ASSERT_EQ(rmdir(path.c_str()), 0);
		} else {
			ASSERT_EQ(unlink(path.c_str()), 0);
		}
	}

	std::string expand(std::string text) const
	{
		for (const auto &[token, value] :
		     {std::pair<std::string, std::string>{"{log}", log_path()},
		      {"{tmp}", tmp_path()},
		      {"{entry}", entry("SW", "25.5")}}) {
			for (std::size_t at; (at = text.find(token)) != std::string::npos;)
				text.replace(at, token.size(), value);
		}
		return text;
	}

	// No regular file in the store is a copy of the outside file.
	void expect_no_copy_in_store()
	{
		for (const auto &entry : std::filesystem::recursive_directory_iterator(store_dir())) {
			struct stat st{};
			const std::string path = entry.path().string();
			if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
			    (st.st_dev == outside_st_.st_dev && st.st_ino == outside_st_.st_ino))
				continue;
			EXPECT_EQ(test::read_file(path).find("precious"), std::string::npos) << path;
		}
	}

	test::ServiceUser user_{};
	std::string outside_;
	struct stat outside_st_{};
	std::string config_;
	int reader_ = -1;
};

TEST_P(Planted, NothingElsewhereIsReadWrittenReownedOrWaitedOn)
{
	const Case &c = GetParam();
	const std::string planted_path = path_of(c.at);
	const Name other = c.at == Name::NegotiationLog ? Name::TmpLog : Name::NegotiationLog;

	if (c.road == Road::StartBeside)
		write_owned(other, other == Name::NegotiationLog ? kGenuineLog : kGenuineTmp);
	if (c.road == Road::Append)
		write_owned(Name::NegotiationLog, kGenuineLog);
	test::StoreChild child({c.road == Road::Append ? "append" : "start", store_dir(), config_,
				user_.name});
	ASSERT_TRUE(child.await('S', kSetUpLimit)) << "the child did not get ready";
	if (c.road == Road::Append && c.at == Name::NegotiationLog) {
		ASSERT_EQ(unlink(log_path().c_str()), 0);  // the stream keeps the log
	}
	plant(c.kind, planted_path);
	if (IsSkipped() || HasFatalFailure())
		return;
	ASSERT_EQ(stat(outside_.c_str(), &outside_st_), 0);
	const Snapshot before{test::read_file(outside_), outside_st_};

	ASSERT_TRUE(child.go());
	ASSERT_TRUE(child.await('R', kSetUpLimit)) << "the child did not get to the call";
	const test::ChildReport outcome = child.finish(kDeadline);

	ASSERT_EQ(outcome.signal, 0) << strsignal(outcome.signal);
	ASSERT_TRUE(outcome.in_time) << "no answer within " << kDeadline.count() << " ms";
	ASSERT_TRUE(outcome.reported);
	EXPECT_EQ(outcome.result, c.result);
	Log messages = c.messages;
	for (LogLine &line : messages)
		line.text = expand(line.text);
	EXPECT_EQ(outcome.messages, messages);
	EXPECT_EQ(outcome.fds, c.road == Road::Append ? 0 : c.result) << "only the stream stays open";

	// The outside file: same content, owner, mode and times.
	struct stat after{};
	ASSERT_EQ(stat(outside_.c_str(), &after), 0);
	EXPECT_EQ(test::read_file(outside_), before.content);
	EXPECT_EQ(after.st_uid, before.st.st_uid);
	EXPECT_EQ(after.st_gid, before.st.st_gid);
	EXPECT_EQ(after.st_mode, before.st.st_mode);
	EXPECT_EQ(after.st_size, before.st.st_size);
	EXPECT_EQ(after.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
	EXPECT_FALSE(test::file_exists(dir_.file("nowhere"))) << "created through a link";
	expect_no_copy_in_store();
	if (c.kind == Kind::Fifo) {
		char byte;
		EXPECT_LE(read(reader_, &byte, 1), 0) << "written into the FIFO";
	}
	expect_holds(Name::NegotiationLog, expand(c.log), c.kind);
	expect_holds(Name::TmpLog, expand(c.tmp), c.kind);

	// Once the planted name is gone, the store works again.
	if (reader_ >= 0) {
		close(reader_);
		reader_ = -1;
	}
	remove_planted(c.kind, planted_path);
	test::clear_log();
	const std::string next_log = expand(c.next_log);
	ASSERT_EQ(start(), 1);
	EXPECT_EQ(test::read_file(log_path()), next_log);
	EXPECT_EQ(g_state.history.negotiation_counter, test::count_lines(next_log));
	EXPECT_FALSE(test::file_exists(tmp_path()));
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, 25.5), 1);
	EXPECT_EQ(test::read_file(log_path()), next_log + entry("SW", "25.5"));
}

INSTANTIATE_TEST_SUITE_P(Store, Planted, testing::ValuesIn(cases()),
			 [](const testing::TestParamInfo<Case> &param) { return case_name(param.param); });

// ---------------------------------------------------------------------------
// A hard link put at the log's name between an append's rename and its
// opening of the new log: the stream is not opened on it, and later appends
// find no store.

std::string g_outside;
std::string g_log;

int rename_then_plant(int from_dir, const char *from, int to_dir, const char *to)
{
	const int result = poe::history::system_file_ops().renameat(from_dir, from, to_dir, to);
	if (result == 0 && (unlink(g_log.c_str()) != 0 || link(g_outside.c_str(), g_log.c_str()) != 0))
		return -1;
	return result;
}

using PlantedAfterTheRename = test::HistoryTest;

TEST_F(PlantedAfterTheRename, AHardLinkAtTheLogIsNotOpened)
{
	g_outside = dir_.write("shadow", kSecret);
	g_log = log_path();
	open_store("L1\n");
	static poe::history::FileOps table;
	table = poe::history::system_file_ops();
	table.renameat = rename_then_plant;
	poe::history::set_file_ops_for_testing(&table);

	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1)
		<< "replaced and synced";
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Failed to reopen " + log_path() + ": has other links"},
		       {4, "Requested 25.5 W, Received 13.0 W, Negotiation type: SW"}}));
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
	test::clear_log();
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	EXPECT_TRUE(test::captured_log().empty());
	EXPECT_EQ(test::read_file(g_outside), kSecret);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

}  // namespace
