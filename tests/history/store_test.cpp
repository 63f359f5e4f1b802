// setup_persistent and read_negotiation_counter, directly and through
// plugin_init: the two creation sequences, ownership, modes and counting.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "frame/paths.h"
#include "frame/state.h"
#include "history/store.h"
#include "history_fixture.h"
#include "poe_power_plugin.h"

namespace {

using poe::g_state;
using test::FileOpsDouble;
using test::HostRecorder;
using test::Log;

struct stat stat_of(const std::string &path)
{
	struct stat st{};
	EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
	return st;
}

FileOpsDouble::OwnerChange owner_change(const std::string &path, uid_t uid, gid_t gid)
{
	const struct stat st = stat_of(path);
	return {st.st_dev, st.st_ino, uid, gid};
}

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

	int setup_and_count()
	{
		return poe::setup_persistent(user_.c_str()) && poe::read_negotiation_counter();
	}
	int init(const std::string &body)
	{
		return plugin_init(user_.c_str(), config(body).c_str(),
				   HostRecorder::set_extra_power, HostRecorder::power_changed);
	}
	bool stream_shows(const std::string &path)
	{
		struct stat open_file{};
		if (!g_state.negotiation_log_file ||
		    fstat(fileno(g_state.negotiation_log_file), &open_file) != 0)
			return false;
		const struct stat named = stat_of(path);
		return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
	}
};

TEST_F(Store, FirstStartCreatesTheDirectoryAndAnEmptyLog)
{
	struct Case {
		mode_t mask;
		mode_t dir_mode;
		mode_t log_mode;  // as a standard I/O open creates it
	};
	for (const Case c : {Case{022, 0755, 0644}, {027, 0750, 0640}, {0, 0755, 0666}}) {
		SCOPED_TRACE(c.mask);
		SetUp();
		const ScopedUmask mask(c.mask);
		// The owner is the user and the group of the user's name, not the
		// user's primary group.
		ops().fake_identity(4343, 4444, 4242);
		ASSERT_EQ(setup_and_count(), 1);

		EXPECT_EQ(stat_of(store_dir()).st_mode, S_IFDIR | c.dir_mode);
		EXPECT_EQ(stat_of(log_path()).st_mode, S_IFREG | c.log_mode);
		EXPECT_EQ(test::read_file(log_path()), "");
		EXPECT_FALSE(test::file_exists(tmp_path()));
		EXPECT_EQ(ops().owner_changes(),
			  (std::vector{owner_change(store_dir(), 4343, 4242),
				       owner_change(log_path(), 4343, 4242)}));
		EXPECT_TRUE(stream_shows(log_path()));
		EXPECT_EQ(g_state.negotiation_counter, 0);
		EXPECT_EQ(test::captured_log(), (Log{{7, "Created persistent log '" + log_path() +
								 "' for user " + user_}}));
		TearDown();
	}
}

TEST_F(Store, ExistingLogIsCountedAndLeftAlone)
{
	struct Case {
		const char *name;
		std::string content;
		int lines;
	};
	const Case cases[] = {
		{"empty", "", 0},
		{"two lines", "a\nb\n", 2},
		{"last line without newline", "a\nb", 2},
		{"only newlines", "\n\n\n", 3},
		{"one long line", std::string(10000, 'z') + "\n", 1},
		{"50 lines: not capped", numbered_lines(1, 50), 50},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		ASSERT_EQ(mkdir(store_dir().c_str(), 0700), 0);
		dir_.write("persistent/negotiation_log", c.content);
		ops().fake_identity(4343, 4444, 4242);

		ASSERT_EQ(setup_and_count(), 1);
		EXPECT_EQ(g_state.negotiation_counter, c.lines);
		EXPECT_EQ(test::read_file(log_path()), c.content);
		EXPECT_EQ(stat_of(store_dir()).st_mode, S_IFDIR | 0700) << "mode kept";
		EXPECT_TRUE(ops().owner_changes().empty());
		EXPECT_TRUE(stream_shows(log_path()));
		EXPECT_TRUE(test::captured_log().empty());
		TearDown();
	}
}

TEST_F(Store, MissingLogInAnExistingDirectory)
{
	struct Case {
		const char *name;
		std::optional<std::string> leftover;  // temporary log from an earlier run
		int lines;
	};
	const Case cases[] = {
		{"created empty", std::nullopt, 0},
		{"empty leftover", "", 0},
		{"leftover becomes the log", "L1\nL2\nL3", 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		ASSERT_EQ(mkdir(store_dir().c_str(), 0700), 0);
		if (c.leftover)
			dir_.write("persistent/negotiation_log.tmp", *c.leftover);
		ops().fake_identity(4343, 4444, 4242);

		ASSERT_EQ(setup_and_count(), 1);
		EXPECT_EQ(test::read_file(log_path()), c.leftover.value_or(""));
		EXPECT_FALSE(test::file_exists(tmp_path()));
		EXPECT_EQ(g_state.negotiation_counter, c.lines);
		EXPECT_EQ(ops().owner_changes(),
			  (std::vector{owner_change(log_path(), 4343, 4242)}))
			<< "the directory keeps its owner";
		EXPECT_TRUE(stream_shows(log_path()));
		EXPECT_TRUE(test::captured_log().empty()) << "no first-start message";
		TearDown();
	}
}

TEST_F(Store, OnlyDevicesThatDetectTheirClassKeepAStore)
{
	struct Case {
		const char *name;
		std::string config;
		bool store;
	};
	const std::string attribute = dir_.file("no-such-class-attribute");
	const Case cases[] = {
		{"neither pins nor class attribute", "UseLLDP=false\n", false},
		{"one pin", "pse_pin_1=5\n", true},
		{"class attribute only", "PowerClassPath=" + attribute + "\n", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		(void)init(c.config);
		EXPECT_EQ(test::file_exists(store_dir()), c.store);
		EXPECT_EQ(g_state.negotiation_log_file != nullptr, c.store);
		if (c.store)
			EXPECT_TRUE(stream_shows(log_path()));
		else
			EXPECT_EQ(g_state.negotiation_counter, 0);
		plugin_exit();
		EXPECT_EQ(g_state.negotiation_log_file, nullptr);
		TearDown();
	}
}

TEST_F(Store, CounterIsLoadedAtStart)
{
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	dir_.write("persistent/negotiation_log", numbered_lines(1, 7));
	g_state.negotiation_counter = 99;
	(void)init("pse_pin_1=5\n");
	// Later steps of the start may add entries; the counter follows the file.
	const std::string now = test::read_file(log_path());
	EXPECT_TRUE(now.starts_with(numbered_lines(1, 7)));
	EXPECT_EQ(get_negotiation_counter(), test::count_lines(now));
}

enum class Arrange { missing_parent, no_same_name_group, log_is_a_directory };

class StoreFailure : public Store {
protected:
	void arrange(Arrange how)
	{
		switch (how) {
		case Arrange::missing_parent:
			poe::paths::override_for_testing(dir_.file("missing/persistent").c_str(),
							 dir_.file("poeclass").c_str());
			break;
		case Arrange::no_same_name_group:
			ops().no_same_name_group();
			break;
		case Arrange::log_is_a_directory:
			ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
			ASSERT_EQ(mkdir(log_path().c_str(), 0755), 0);
			break;
		}
	}
};

TEST_F(StoreFailure, StartFailsWhenTheStoreCannotBeSetUp)
{
	struct Case {
		Arrange how;
		Log messages;
	};
	const Case cases[] = {
		{Arrange::missing_parent,
		 {{3, "Failed to create negotiation counter directory: No such file or directory"},
		  {3, "Failed to setup persistent for power status"}}},
		{Arrange::no_same_name_group,
		 {{3, "Couldn't get gid for group \"" + user_ + "\": Success."},
		  {3, "Failed to setup persistent for power status"}}},
		{Arrange::log_is_a_directory,
		 {{3, "Failed to open negotiation counter file: not a regular file"},
		  {3, "Failed to setup persistent for power status"}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.messages[0].text);
		SetUp();
		arrange(c.how);
		const int fds = test::open_fd_count();
		EXPECT_EQ(init("pse_pin_1=5\n"), 0);
		EXPECT_EQ(test::captured_log(), c.messages);
		EXPECT_EQ(g_state.negotiation_log_file, nullptr);
		EXPECT_EQ(g_state.negotiation_counter, 0);
		plugin_exit();
		EXPECT_EQ(test::open_fd_count(), fds) << "nothing left open, nothing closed twice";
		TearDown();
	}
}

TEST_F(Store, UnknownUser)
{
	EXPECT_EQ(init("pse_pin_1=5\n"), 1) << "the known user, for comparison";
	plugin_exit();
	SetUp();
	const char *user = "no-such-user-of-the-power-plugin";
	EXPECT_EQ(plugin_init(user, config("pse_pin_1=5\n").c_str(), HostRecorder::set_extra_power,
			      HostRecorder::power_changed),
		  0);
	const Log log = test::captured_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_TRUE(log[0].text.starts_with("Couldn't get uid for user \"" + std::string(user) +
					    "\": "))
		<< log[0].text;
	EXPECT_EQ(log[1], (test::LogLine{3, "Failed to setup persistent for power status"}));
	EXPECT_FALSE(test::file_exists(store_dir()));
}

}  // namespace
