// setup_persistent and read_negotiation_counter, directly and through
// plugin_init: the two creation sequences, ownership, modes and counting.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/state.h"
#include "history/log_append.h"
#include "history/store.h"
#include "history_fixture.h"
#include "named_case.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::FileOpsDouble;
using test::HostRecorder;
using test::Log;

// Uses lstat, so a symbolic link at the path is reported as itself and not as its target. If the
// call fails, the test is marked failed with the path, but it goes on with a zeroed struct, since
// a function that returns a value cannot use an ASSERT.
struct stat stat_of(const std::string &path)
{
	struct stat st{};
	EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
	return st;
}

// Identifies the file by device and inode, so the path must exist when this is called, after the
// step under test. An inode survives a rename, so a change recorded while the log still had its
// temporary name matches the final path too.
FileOpsDouble::OwnerChange owner_change(const std::string &path, uid_t uid, gid_t gid)
{
	const struct stat st = stat_of(path);
	return {st.st_dev, st.st_ino, uid, gid};
}

// `text` with `placeholder` replaced by `value`.
std::string expand(std::string text, const std::string &placeholder, const std::string &value)
{
	// Replaces the first occurrence and returns text without the placeholder unchanged, so table
	// rows that have none can pass through here as well.
	if (const std::size_t at = text.find(placeholder); at != std::string::npos)
		text.replace(at, placeholder.size(), value);
	return text;
}

// The umask belongs to the whole process, so it must be put back even when an ASSERT leaves the
// test early; the destructor does that.
class ScopedUmask {
public:
	explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
	~ScopedUmask() { umask(old_); }

private:
	mode_t old_;
};

class Store : public test::HistoryTest {
protected:
	const std::string user_ = test::current_user_name();

	// Gives 1 when both calls succeed, not the number of entries: an empty log also gives 1, and
	// the count is read from g_state. A failed set-up short-circuits, so the counter is then not
	// read.
	int setup_and_count()
	{
		return poe::history::setup_persistent(user_.c_str()) &&
		       poe::history::read_negotiation_counter();
	}
	int init(const std::string &body)
	{
		return plugin_init(user_.c_str(), config(body).c_str(),
				   HostRecorder::set_extra_power, HostRecorder::power_changed);
	}
	// Tells whether the stream the plugin holds is open on the file now at the path. Equal
	// contents would not prove it: a stream left on a replaced file could show the same text, but
	// its inode would differ.
	bool stream_shows(const std::string &path)
	{
		struct stat open_file{};
		// The null check has to come first, because fileno needs a valid stream.
		if (!g_state.history.negotiation_log_file ||
		    fstat(fileno(g_state.history.negotiation_log_file), &open_file) != 0)
			return false;
		const struct stat named = stat_of(path);
		return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
	}
};

// Ownership and modes of a first start, under the umask the host runs with.
struct UmaskCase {
	const char *name;
	mode_t mask;
	mode_t dir_mode;
	mode_t log_mode;  // as a standard I/O open creates it
};

using test::PrintTo;

class FirstStart : public Store, public testing::WithParamInterface<UmaskCase> {};

// The directory must not exist beforehand: its creation is what makes this a first start, with the
// debug message and two owner changes.
TEST_P(FirstStart, CreatesTheDirectoryAndAnEmptyLog)
{
	const UmaskCase &c = GetParam();
	const ScopedUmask mask(c.mask);
	// The owner is the user and the group of the user's name, not the
	// user's primary group.
	ops().fake_identity(4343, 4444, 4242);
	ASSERT_EQ(setup_and_count(), 1);

	// st_mode holds the file type along with the permission bits, so these comparisons also prove
	// that one is a directory and the other a regular file.
	EXPECT_EQ(stat_of(store_dir()).st_mode, S_IFDIR | c.dir_mode);
	EXPECT_EQ(stat_of(log_path()).st_mode, S_IFREG | c.log_mode);
	EXPECT_EQ(test::read_file(log_path()), "");
	EXPECT_FALSE(test::file_exists(tmp_path()));
	// Compares the whole list in order: the directory first, then the log, and nothing else. Group
	// 4242 is expected; 4444, the primary group, would fail the test.
	EXPECT_EQ(ops().owner_changes(), (std::vector{owner_change(store_dir(), 4343, 4242),
						      owner_change(log_path(), 4343, 4242)}));
	EXPECT_TRUE(stream_shows(log_path()));
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{7, "Created persistent log '" + log_path() + "' for user " + user_}}));
}

// The modes follow from clearing the umask's bits: under 027, 0755 becomes 0750 and 0666 becomes
// 0640. Under 0 the log gets 0666 but the directory stays at 0755, not writable by others than its
// owner.
INSTANTIATE_TEST_SUITE_P(Store, FirstStart,
			 testing::Values(UmaskCase{"Umask022", 022, 0755, 0644},
					 UmaskCase{"Umask027", 027, 0750, 0640},
					 UmaskCase{"Umask000", 0, 0755, 0666}),
			 test::case_name);

struct ExistingLog {
	const char *name;
	std::string content;
	// A last line without a newline counts as a line: "a\nb" has one newline and gives 2, the same
	// as "a\nb\n".
	int lines;
};

class ExistingLogOf : public Store, public testing::WithParamInterface<ExistingLog> {
public:
	// Static and public because the instantiation below calls it at namespace scope, where no test
	// object exists. The long line is there to show that newlines are counted and not chunks read:
	// its 10001 bytes still make 1.
	static std::vector<ExistingLog> cases()
	{
		return {
			{"Empty", "", 0},
			{"TwoLines", "a\nb\n", 2},
			{"LastLineWithoutNewline", "a\nb", 2},
			{"OnlyNewlines", "\n\n\n", 3},
			{"OneLongLine", std::string(10000, 'z') + "\n", 1},
			{"FiftyLinesNotCapped", numbered_lines(1, 50), 50},
		};
	}
};

TEST_P(ExistingLogOf, IsCountedAndLeftAlone)
{
	const ExistingLog &c = GetParam();
	// 0700 differs from the 0755 of a first start, so a set-up that reset the mode of an existing
	// directory would be noticed.
	ASSERT_EQ(mkdir(store_dir().c_str(), 0700), 0);
	dir_.write("persistent/negotiation_log", c.content);
	ops().fake_identity(4343, 4444, 4242);

	ASSERT_EQ(setup_and_count(), 1);
	EXPECT_EQ(g_state.history.negotiation_counter, c.lines);
	EXPECT_EQ(test::read_file(log_path()), c.content);
	EXPECT_EQ(stat_of(store_dir()).st_mode, S_IFDIR | 0700) << "mode kept";
	EXPECT_TRUE(ops().owner_changes().empty());
	EXPECT_TRUE(stream_shows(log_path()));
	EXPECT_TRUE(test::captured_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Store, ExistingLogOf, testing::ValuesIn(ExistingLogOf::cases()),
			 test::case_name);

struct MissingLog {
	const char *name;
	// No value means no temporary file, while an empty string means an empty one. Both end in an
	// empty log, but by different routes, so the test checks for presence and not for emptiness.
	std::optional<std::string> leftover;  // temporary log from an earlier run
	int lines;
};

class MissingLogInAnExistingDirectory : public Store,
					public testing::WithParamInterface<MissingLog> {};

TEST_P(MissingLogInAnExistingDirectory, IsCreatedOrAdopted)
{
	const MissingLog &c = GetParam();
	ASSERT_EQ(mkdir(store_dir().c_str(), 0700), 0);
	if (c.leftover)
		dir_.write("persistent/negotiation_log.tmp", *c.leftover);
	ops().fake_identity(4343, 4444, 4242);

	ASSERT_EQ(setup_and_count(), 1);
	EXPECT_EQ(test::read_file(log_path()), c.leftover.value_or(""));
	EXPECT_FALSE(test::file_exists(tmp_path()));
	EXPECT_EQ(g_state.history.negotiation_counter, c.lines);
	// One change exactly: the log is given away whether it was created or adopted from the
	// leftover, and the existing directory is left out.
	EXPECT_EQ(ops().owner_changes(), (std::vector{owner_change(log_path(), 4343, 4242)}))
		<< "the directory keeps its owner";
	EXPECT_TRUE(stream_shows(log_path()));
	EXPECT_TRUE(test::captured_log().empty()) << "no first-start message";
}

INSTANTIATE_TEST_SUITE_P(Store, MissingLogInAnExistingDirectory,
			 testing::Values(MissingLog{"CreatedEmpty", std::nullopt, 0},
					 MissingLog{"EmptyLeftover", "", 0},
					 MissingLog{"LeftoverBecomesTheLog", "L1\nL2\nL3", 3}),
			 test::case_name);

// "{attribute}" stands for a class attribute that does not exist.
struct DeviceCase {
	const char *name;
	const char *config;
	// Whether a store is expected. One pin is enough, and so is a class attribute that is merely
	// configured: its file need not exist.
	bool store;
};

class OnlyDevicesThatDetectTheirClass : public Store,
					public testing::WithParamInterface<DeviceCase> {};

TEST_P(OnlyDevicesThatDetectTheirClass, KeepAStore)
{
	const DeviceCase &c = GetParam();
	(void)init(expand(c.config, "{attribute}", dir_.file("no-such-class-attribute")));
	EXPECT_EQ(test::file_exists(store_dir()), c.store);
	EXPECT_EQ(g_state.history.negotiation_log_file != nullptr, c.store);
	if (c.store)
		EXPECT_TRUE(stream_shows(log_path()));
	else
		EXPECT_EQ(g_state.history.negotiation_counter, 0);
	// Run for the cases without a store too: the exit must cope with a stream that was never
	// opened and leave the pointer null either way.
	plugin_exit();
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
	Store, OnlyDevicesThatDetectTheirClass,
	testing::Values(DeviceCase{"NeitherPinsNorClassAttribute", "UseLLDP=false\n", false},
			DeviceCase{"OnePin", "pse_pin_1=5\n", true},
			DeviceCase{"ClassAttributeOnly", "PowerClassPath={attribute}\n", true}),
	test::case_name);

TEST_F(Store, CounterIsLoadedAtStart)
{
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	dir_.write("persistent/negotiation_log", numbered_lines(1, 7));
	// A stale value that the seven lines cannot produce, so a start that failed to load the
	// counter, or added to the old one, would show.
	g_state.history.negotiation_counter = 99;
	(void)init("pse_pin_1=5\n");
	// Later steps of the start may add entries; the counter follows the file.
	const std::string now = test::read_file(log_path());
	EXPECT_TRUE(now.starts_with(numbered_lines(1, 7)));
	EXPECT_EQ(get_negotiation_counter(), test::count_lines(now));
}

enum class Arrange { MissingParent, NoSameNameGroup, LogIsADirectory };

class StoreFailure : public Store {
protected:
	// An ASSERT that fails in here returns from this function but not from the test, which then
	// goes on with the failure recorded.
	void arrange(Arrange how)
	{
		switch (how) {
		case Arrange::MissingParent:
			// The parent directory is missing and mkdir makes a single level, so creating the
			// store fails with "No such file or directory".
			poe::core::paths::override_for_testing(dir_.file("missing/persistent").c_str(),
							 dir_.file("poeclass").c_str());
			break;
		case Arrange::NoSameNameGroup:
			// The expected message ends in "Success" because a group that is not found is no
			// system error: errno stays 0.
			ops().no_same_name_group();
			break;
		case Arrange::LogIsADirectory:
			ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
			// Linux lets a directory be opened for reading, so a successful open alone would not
			// tell it from a log; the expected message comes from a check of the file type.
			ASSERT_EQ(mkdir(log_path().c_str(), 0755), 0);
			break;
		}
	}
};

// "{user}" stands for the service user.
struct FailureCase {
	const char *name;
	Arrange how;
	const char *message;  // before plugin_init's own
};

class StoreFailureOf : public StoreFailure, public testing::WithParamInterface<FailureCase> {};

TEST_P(StoreFailureOf, StartFails)
{
	const FailureCase &c = GetParam();
	const Log messages{{3, expand(c.message, "{user}", user_)},
			   {3, "Failed to setup persistent for power status"}};
	arrange(c.how);
	// Counted after the arrangement and before the start, then compared after plugin_exit, so the
	// difference covers what the failed start and the exit did between them.
	const int fds = test::open_fd_count();
	EXPECT_EQ(init("pse_pin_1=5\n"), 0);
	EXPECT_EQ(test::captured_log(), messages);
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
	EXPECT_EQ(g_state.history.negotiation_counter, 0);
	plugin_exit();
	EXPECT_EQ(test::open_fd_count(), fds) << "nothing left open, nothing closed twice";
}

INSTANTIATE_TEST_SUITE_P(
	Store, StoreFailureOf,
	testing::Values(FailureCase{"MissingParent", Arrange::MissingParent,
				    "Failed to create negotiation counter directory: No such file "
				    "or directory"},
			FailureCase{"NoSameNameGroup", Arrange::NoSameNameGroup,
				    "Couldn't get gid for group \"{user}\": Success."},
			FailureCase{"LogIsADirectory", Arrange::LogIsADirectory,
				    "Failed to open negotiation counter file: not a regular file"}),
	test::case_name);

TEST_F(Store, UnknownUser)
{
	// Shows that this configuration starts, so the later failure can be put down to the user name
	// alone.
	EXPECT_EQ(init("pse_pin_1=5\n"), 1) << "the known user, for comparison";
	plugin_exit();
	// Without this the directory of the first start would remain, and the last check, that an
	// unknown user gets no directory, could not pass.
	std::filesystem::remove_all(store_dir());
	test::clear_log();
	const char *user = "no-such-user-of-the-power-plugin";
	EXPECT_EQ(plugin_init(user, config("pse_pin_1=5\n").c_str(), HostRecorder::set_extra_power,
			      HostRecorder::power_changed),
		  0);
	const Log log = test::captured_log();
	// Fatal, because the lines below index both entries. The first is compared by its beginning
	// only, as the reason after the colon depends on the system's user lookup.
	ASSERT_EQ(log.size(), 2u);
	EXPECT_TRUE(log[0].text.starts_with("Couldn't get uid for user \"" + std::string(user) +
					    "\": "))
		<< log[0].text;
	EXPECT_EQ(log[1], (test::LogLine{3, "Failed to setup persistent for power status"}));
	EXPECT_FALSE(test::file_exists(store_dir()));
}

// A directory that others than its owner can write gets no switch of rights
// and stays open to the race: refused, at set-up and in an append.
struct WritableCase {
	const char *name;
	mode_t mode;
};

class WritableByOthers : public Store, public testing::WithParamInterface<WritableCase> {};

TEST_P(WritableByOthers, IsRefused)
{
	const WritableCase &c = GetParam();
	const std::string refusal =
		"the persistent directory is writable by others than its owner; make it 0755";
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	dir_.write("persistent/negotiation_log", "L1\n");
	// Set with chmod because mkdir applies the umask: under 022, a requested 0775 would become
	// 0755 and the case would test nothing.
	ASSERT_EQ(chmod(store_dir().c_str(), c.mode), 0);
	EXPECT_EQ(setup_and_count(), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Failed to open negotiation counter file: " + refusal}}));
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);

	// Made so after the start: the append touches nothing.
	ASSERT_EQ(chmod(store_dir().c_str(), 0755), 0);
	// The same store is accepted once its mode is 0755 again, which shows that the mode alone
	// caused the refusal and gives the append a working start to fail from.
	ASSERT_EQ(setup_and_count(), 1);
	ASSERT_EQ(chmod(store_dir().c_str(), c.mode), 0);
	test::clear_log();
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	EXPECT_EQ(test::captured_log(), (Log{{3, "Failed to open temporary file: " + refusal}}));
	EXPECT_EQ(test::read_file(log_path()), "L1\n");
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

// What counts is a write bit for group or others (022): 0775 has 020, 0757 has 002 and 01777 has
// both. The sticky bit earns no exception.
INSTANTIATE_TEST_SUITE_P(Store, WritableByOthers,
			 testing::Values(WritableCase{"GroupWritable", 0775},
					 WritableCase{"WorldWritable", 0757},
					 WritableCase{"WorldWritableSticky", 01777}),
			 test::case_name);

// A found log that is not the directory owner's. In the service user's
// store, one of root's is read only when everyone may read it; in root's
// store, the service user's (as the set-up makes it) is read under any mode,
// and anyone else's only when everyone may read it. As root only: the files
// need owners other than the test's.
enum class LogOwner { Root, ServiceUser, Stranger };

struct OtherOwnerCase {
	const char *name;
	bool store_of_service_user;  // else root's
	LogOwner log_owner;
	mode_t log_mode;
	const char *refusal;  // null: read
};

// Used as user and group id alike. No such account need exist, since chown takes plain numbers.
constexpr uid_t kStranger = 4343;

class FoundLogOfAnotherAccount : public Store,
				 public testing::WithParamInterface<OtherOwnerCase> {};

TEST_P(FoundLogOfAnotherAccount, IsReadWhenTheRuleTakesIt)
{
	const OtherOwnerCase &c = GetParam();
	const std::optional<test::ServiceUser> user = test::find_service_user();
	// The later uses of user-> rely on this check, as the skip returns from the test when no
	// service user was found.
	if (geteuid() != 0 || !user)
		GTEST_SKIP() << "needs root and a service user to own the files";
	// Lets other accounts pass through the test's directory without listing it; otherwise the
	// store could be out of reach once the service user's rights are in force.
	ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	dir_.write("persistent/negotiation_log", "L1\nL2\n");
	ASSERT_EQ(chmod(log_path().c_str(), c.log_mode), 0);
	if (c.store_of_service_user) {
		ASSERT_EQ(chown(store_dir().c_str(), user->uid, user->gid), 0);
	}
	const uid_t log_uid = c.log_owner == LogOwner::ServiceUser ? user->uid
			      : c.log_owner == LogOwner::Stranger  ? kStranger
								   : 0;
	const gid_t log_gid = c.log_owner == LogOwner::ServiceUser ? user->gid
			      : c.log_owner == LogOwner::Stranger  ? kStranger
								   : 0;
	ASSERT_EQ(chown(log_path().c_str(), log_uid, log_gid), 0);

	// Not setup_and_count, which passes the account running the test, here root, where the service
	// user is needed.
	const int result = poe::history::setup_persistent(user->name.c_str()) &&
			   poe::history::read_negotiation_counter();
	if (c.refusal) {
		EXPECT_EQ(result, 0);
		EXPECT_EQ(test::captured_log(),
			  (Log{{3, std::string("Failed to open negotiation counter file: ") +
					   c.refusal}}));
		return;
	}
	ASSERT_EQ(result, 1);
	EXPECT_EQ(g_state.history.negotiation_counter, 2);
	ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	EXPECT_EQ(test::read_file(log_path()), "L1\nL2\n" + entry("SW", "13.0"));
	// The append replaces the file, so its owner follows the directory and not the log found
	// there. In root's store, a log that began as the service user's or a stranger's is root's
	// afterwards.
	const struct stat st = stat_of(log_path());
	const uid_t owner = c.store_of_service_user ? user->uid : 0;
	EXPECT_EQ(st.st_uid, owner) << "replaced with the directory owner's rights";
}

// "Readable by all" is the 004 bit: 0644 has it, 0640 and 0600 do not. So 0640 is refused for
// root's log in the service user's store and for a stranger's in root's, yet taken for the service
// user's log in either.
INSTANTIATE_TEST_SUITE_P(
	Store, FoundLogOfAnotherAccount,
	testing::Values(
		// What an earlier version left: a log of root's in the service
		// user's store; the upgrade step gives it to the service user.
		OtherOwnerCase{"RootsLogUnderUmask022", true, LogOwner::Root, 0644, nullptr},
		OtherOwnerCase{"RootsLogUnderUmask027", true, LogOwner::Root, 0640,
			       "not readable by the directory's owner; give it to the service "
			       "user"},
		OtherOwnerCase{"AfterTheUpgradeStep", true, LogOwner::ServiceUser, 0640, nullptr},
		// Root's store: the host keeps its rights.
		OtherOwnerCase{"ServiceUsersLogUnderUmask027", false, LogOwner::ServiceUser, 0640,
			       nullptr},
		OtherOwnerCase{"ServiceUsersLogUnderUmask077", false, LogOwner::ServiceUser, 0600,
			       nullptr},
		OtherOwnerCase{"StrangersLogReadableByAll", false, LogOwner::Stranger, 0644, nullptr},
		OtherOwnerCase{"StrangersLogNotReadableByAll", false, LogOwner::Stranger, 0640,
			       "neither the directory owner's nor readable by all; give it to "
			       "the service user"}),
	test::case_name);

// A store in a directory of root's that the plugin set up itself starts
// again under any umask: the log it gives the service user is one whose
// files the store takes there, at the next start and after an append.
class RootsStoreUnderUmask : public Store, public testing::WithParamInterface<UmaskCase> {};

TEST_P(RootsStoreUnderUmask, StartsAgainAfterItsOwnSetUp)
{
	const UmaskCase &c = GetParam();
	const std::optional<test::ServiceUser> user = test::find_service_user();
	if (geteuid() != 0 || !user)
		GTEST_SKIP() << "needs root and a service user to own the files";
	const ScopedUmask mask(c.mask);
	// Created under the case's umask, so 077 leaves 0700 of the 0755. A umask can only take bits
	// away, so the directory is never writable by others and passes the set-up's check.
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	const auto start = [&] {
		return poe::history::setup_persistent(user->name.c_str()) &&
		       poe::history::read_negotiation_counter();
	};
	ASSERT_EQ(start(), 1);
	struct stat st = stat_of(log_path());
	EXPECT_EQ(st.st_uid, user->uid);
	EXPECT_EQ(st.st_mode, S_IFREG | c.log_mode);

	// Round 1 starts on the empty log that the set-up gave to the service user and counts 0. Round
	// 2 starts on the file that the first append put in its place and counts 1, so both kinds of
	// log are read back.
	for (int round = 1; round <= 2; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		// Ends the previous start first, so that the counter checked below comes from a fresh
		// reading of the file.
		plugin_exit();
		test::clear_log();
		ASSERT_EQ(start(), 1);
		EXPECT_TRUE(test::captured_log().empty());
		EXPECT_EQ(g_state.history.negotiation_counter, round - 1);
		ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested,
							       test::kReceived),
			  1);
	}
	EXPECT_EQ(test::read_file(log_path()), entry("SW", "13.0") + entry("SW", "13.0"));
}

INSTANTIATE_TEST_SUITE_P(Store, RootsStoreUnderUmask,
			 testing::Values(UmaskCase{"Umask022", 022, 0755, 0644},
					 UmaskCase{"Umask027", 027, 0755, 0640},
					 UmaskCase{"Umask077", 077, 0755, 0600}),
			 test::case_name);

}  // namespace
