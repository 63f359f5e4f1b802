// Every call of the store set-up and of an append made to fail in turn, the
// first, then the second, ... until a run goes clean. After each: the
// result, the messages in order, the files (the log byte-equal to the old or
// the new one), the counter, the stream and the descriptors. What a failure
// must leave is keyed by the call and its occurrence among calls of its kind,
// so that calls of different kinds may trade places.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/state.h"
#include "history/log_append.h"
#include "history/store_io.h"
#include "history/store.h"
#include "history_fixture.h"
#include "named_case.h"
#include "poe_power_plugin.h"

namespace {

using poe::core::g_state;
using test::Log;
using test::LogLine;

constexpr const char *kEio = "Input/output error";

bool stream_shows(const std::string &path)
{
	struct stat open_file{};
	struct stat named{};
	return g_state.history.negotiation_log_file &&
	       fstat(fileno(g_state.history.negotiation_log_file), &open_file) == 0 &&
	       stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
	       open_file.st_ino == named.st_ino;
}

std::string eio(const std::string &text)
{
	return text + ": " + kEio;
}

// A call of the table by its field name, and its occurrence among the calls
// of that name (1-based): {"fsync", 2} is the second fsync.
using Call = std::pair<std::string, int>;

std::string describe(const Call &call)
{
	return call.first + " #" + std::to_string(call.second);
}

// Each call of a clean run, in its order, with its occurrence.
std::vector<Call> calls_of(const std::vector<std::string> &trace)
{
	std::map<std::string, int> seen;
	std::vector<Call> calls;
	for (const std::string &op : trace)
		calls.emplace_back(op, ++seen[op]);
	return calls;
}

// The calls a clean run makes are exactly those the table expects.
template <class Outcome>
void expect_calls(const std::vector<Call> &made, const std::map<Call, Outcome> &expected)
{
	std::vector<std::string> unexpected;
	for (const Call &call : made)
		if (!expected.contains(call))
			unexpected.push_back(describe(call));
	std::vector<std::string> not_made;
	for (const auto &[call, outcome] : expected)
		if (std::find(made.begin(), made.end(), call) == made.end())
			not_made.push_back(describe(call));
	EXPECT_EQ(unexpected, std::vector<std::string>{}) << "calls without an expected outcome";
	EXPECT_EQ(not_made, std::vector<std::string>{}) << "expected calls the run did not make";
}

// Each case of a table starts from nothing: no store, no stream, no messages,
// the plugin state at its load values, the double counting afresh.
void start_afresh(const std::string &store_dir, test::FileOpsDouble &ops)
{
	plugin_exit();
	g_state = poe::core::PluginState{};
	std::filesystem::remove_all(store_dir);
	std::filesystem::remove_all(std::filesystem::path(store_dir).parent_path() / "data");
	test::clear_log();
	ops.fail_nth(0);
}

// ---------------------------------------------------------------------------
// Append

enum class Tmp { Absent, Empty, Leftover, NewLog };

struct AppendOutcome {
	int result;
	Log messages;
	bool log_replaced;  // else byte-equal to the old log
	Tmp tmp;
	bool stream_open;  // on the current log
};

// An append from a log of `old`: at or above the bound `dropped` earlier
// lines are dropped and `lines_kept` copied; below it the log is copied in
// pieces. A temporary log may be left over, with content, from an earlier
// append. `switched`: the store belongs to another account than the host's,
// whose rights each step takes and gives back.
struct AppendSituation {
	const char *name;
	std::string old;
	bool trimming;
	int dropped;
	int lines_kept;
	std::string leftover;
	bool switched = false;
	bool linked = false;  // the store's path a link to its directory
};

// A store that belongs to another account: the double plays the switch.
constexpr uid_t kOwnerUid = 4343;
constexpr gid_t kOwnerGid = 4242;
const char *const kNotBack = "Failed to return to the host's own file rights after a store step";

// What failing each call of taking and giving back the owner's rights
// leaves, as `done` (the step as it would go) and `back_failed` (the same,
// with kNotBack reported). Failing the switch itself leaves the host's
// rights, which an append may work with and a start in a found store may not.
template <class Outcome>
void add_switch_outcomes(std::map<Call, Outcome> &o, const Outcome &done,
			 const Outcome &not_switched, const Outcome &back_failed)
{
	// The dumpable flag and the parent-death signal read, and the dumpable
	// flag read again after the switch back (it is set only when changed).
	for (int k = 1; k <= 3; ++k)
		o[{"prctl", k}] = done;
	for (const char *op : {"setfsgid", "setfsuid"}) {
		o[{op, 1}] = not_switched;  // the switch
		o[{op, 2}] = done;          // reading it back
		o[{op, 3}] = back_failed;   // the switch back
		o[{op, 4}] = done;
	}
}

using test::PrintTo;

class AppendTest : public test::HistoryTest {
public:
	static std::vector<AppendSituation> situations()
	{
		return {
			// More than one piece.
			{"BelowTheBound", "L1\n" + std::string(5000, 'w') + "\n", false, 0, 2, ""},
			{"EmptyLog", "", false, 0, 0, ""},
			{"Trimming", numbered_entries(1, 43), true, 3, 40, ""},
			{"OverATemporaryLogLeftByAFailedRename", "L1\n", false, 0, 1,
			 "L1\n" + entry("HW", "6.5")},
			{"AsTheStoreOwner", "L1\nL2\n", false, 0, 2, "", true},
			{"BehindALink", "L1\nL2\n", false, 0, 2, "", false, true},
		};
	}

protected:
	void SetUp() override
	{
		HistoryTest::SetUp();
		depth_ = store_depth();
		if (depth_ < 0)
			GTEST_SKIP() << "the test's directory lies behind a symbolic link";
	}

	int depth_ = 0;

	std::string summary() const
	{
		return "Requested 25.5 W, Received 13.0 W, Negotiation type: SW";
	}
	AppendOutcome done() const { return {1, {{4, summary()}}, true, Tmp::Absent, true}; }
	AppendOutcome abandoned(Log messages) const
	{
		return {0, std::move(messages), false, Tmp::Absent, true};
	}

	// What failing each call of a clean append leaves.
	std::map<Call, AppendOutcome> outcomes(const AppendSituation &c) const
	{
		const std::string tmp = tmp_path();
		const std::string log = log_path();
		const std::string dir = store_dir_slash();
		const bool leftover = !c.leftover.empty();
		std::map<Call, AppendOutcome> o;
		const auto abandon = [&](Call call, Log messages) {
			o.emplace(std::move(call), abandoned(std::move(messages)));
		};
		// Replaced, but the result is 0: the directory is not synced.
		const auto unsynced = [&](Call call, const std::string &message) {
			o.emplace(std::move(call), AppendOutcome{0, {{3, message}}, true, Tmp::Absent, true});
		};

		// The store's directory, resolved a component at a time from the
		// root, the last opened readable, before anything else.
		const Log not_opened{{3, eio("Failed to open temporary file")}};
		const Tmp found = leftover ? Tmp::Leftover : Tmp::Absent;
		int openats = 0;
		int fstats = 0;
		// Behind a link: the link's name is tried as a directory, then
		// opened as a link and read, and its target opened.
		const int chase_openats = depth_ + 1 + (c.linked ? 2 : 0);
		const int chase_fstats = depth_ + 1 + (c.linked ? 1 : 0);
		for (int k = 0; k < chase_openats; ++k)
			o[{"openat", ++openats}] = {0, not_opened, false, found, true};
		for (int k = 0; k < chase_fstats; ++k)
			o[{"fstat", ++fstats}] = {0, not_opened, false, found, true};
		if (c.linked)
			o[{"readlinkat", 1}] = {0, not_opened, false, found, true};
		// The temporary log: its name removed, then a new file. A leftover
		// goes with its name.
		o[{"unlinkat", 1}] = {0, not_opened, false, found, true};
		o[{"openat", ++openats}] = {0, not_opened, false, Tmp::Absent, true};
		o[{"fstat", ++fstats}] = {0, not_opened, false, Tmp::Empty, true};
		o[{"fdopen", 1}] = {0, not_opened, false, Tmp::Empty, true};

		abandon({"time", 1}, {{3, "Failed to get time"}});
		abandon({"localtime_r", 1}, {{3, "Failed to get local time"}});

		// The copy of the earlier entries.
		abandon({"fseek", 1}, {{3, eio("Failed to rewind " + log)}});
		const Log read_failed{{3, eio("Failed to read " + log)}};
		int fflushes = 0;
		if (c.trimming) {
			// One piece per line, and one that finds the end.
			for (int k = 1; k <= c.dropped + c.lines_kept + 1; ++k)
				abandon({"fgets", k}, read_failed);
			for (int k = 1; k <= c.lines_kept; ++k)
				abandon({"fwrite", k}, {{3, eio("Failed to write to temporary file")},
							{3, "Failed to restrict log entries"}});
		} else {
			const std::size_t piece = poe::history::kReadPiece;
			const int pieces = static_cast<int>((c.old.size() + piece - 1) / piece);
			// A last full piece is followed by a read that finds the end.
			const int reads = pieces + (c.old.size() % piece == 0 ? 1 : 0);
			for (int k = 1; k <= reads; ++k)
				abandon({"fread", k}, read_failed);
			for (int k = 1; k <= pieces; ++k)
				abandon({"fwrite", k}, {{3, eio("Failed to write to " + tmp + " file")}});
			abandon({"fflush", ++fflushes}, {{3, "Failed to flush temporary file"}});
		}

		// The new entry, and the temporary log forced to storage.
		abandon({"fputs", 1}, {{3, eio("Failed to write to " + tmp)}});
		abandon({"fflush", ++fflushes}, {{3, eio("Failed to flush " + tmp)}});
		abandon({"fsync", 1}, {{3, "Failed to sync " + tmp}});
		o[{"fclose", 1}] = done();  // flushed and synced: nothing to lose

		const std::string not_renamed = "Failed to rename temporary file because: ";
		o[{"renameat", 1}] = {0, {{3, not_renamed + kEio}}, false, Tmp::NewLog, true};

		// The stream follows the replaced log.
		o[{"fclose", 2}] = done();
		const Log not_reopened{{3, eio("Failed to reopen " + log)}, {4, summary()}};
		const AppendOutcome reopen_failed{1, not_reopened, true, Tmp::Absent, false};
		o[{"openat", ++openats}] = reopen_failed;
		o[{"fstat", ++fstats}] = reopen_failed;
		o[{"fdopen", 2}] = reopen_failed;
		o[{"fcntl", 1}] = reopen_failed;

		// The directory, held since the start.
		unsynced({"fsync", 2}, "Failed to sync directory " + dir);

		if (c.switched) {
			AppendOutcome back_failed = done();
			back_failed.messages.insert(back_failed.messages.begin(), {3, kNotBack});
			add_switch_outcomes(o, done(), done(), back_failed);
		}
		return o;
	}

	void arrange(const AppendSituation &c)
	{
		if (c.switched)
			ops().fake_store_owner(kOwnerUid, kOwnerGid);
		if (c.linked)
			link_store();
		open_store(c.old);
		if (!c.leftover.empty())
			dir_.write("persistent/negotiation_log.tmp", c.leftover);
	}

	static std::string kept_part(const std::string &old, int dropped)
	{
		std::size_t at = 0;
		for (int i = 0; i < dropped; ++i)
			at = old.find('\n', at) + 1;
		return old.substr(at);
	}
};

class AppendSweep : public AppendTest, public testing::WithParamInterface<AppendSituation> {};

TEST_P(AppendSweep, EveryCallFailingInTurn)
{
	const AppendSituation &c = GetParam();
	const std::string new_log = kept_part(c.old, c.dropped) + entry("SW", "13.0");
	std::map<Call, AppendOutcome> expected = outcomes(c);

	arrange(c);
	ops().fail_nth(0);
	ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	const std::vector<Call> clean = calls_of(ops().trace());
	// A descriptor is released even when its close reports an error.
	for (const Call &call : clean)
		if (call.first == "close")
			expected.emplace(call, done());
	expect_calls(clean, expected);
	ASSERT_FALSE(HasFailure()) << "the clean run differs from the table";
	RecordProperty("calls", static_cast<int>(clean.size()));

	for (int n = 1;; ++n) {
		SCOPED_TRACE("failing call " + std::to_string(n));
		start_afresh(store_dir(), ops());
		arrange(c);
		const int counter_before = g_state.history.negotiation_counter;
		const int fds = test::open_fd_count();
		ops().fail_nth(n);
		const int result = poe::history::negotiation_log_append("SW", test::kRequested,
									test::kReceived);
		if (ops().failed_op().empty()) {
			EXPECT_EQ(n, static_cast<int>(clean.size()) + 1) << "ran clean";
			EXPECT_EQ(result, 1);
			EXPECT_EQ(test::read_file(log_path()), new_log);
			break;
		}
		ASSERT_LE(n, static_cast<int>(clean.size()));
		const Call &call = clean[n - 1];
		SCOPED_TRACE("failing " + describe(call));
		ASSERT_EQ(ops().failed_op(), call.first);
		const AppendOutcome &want = expected.at(call);

		EXPECT_EQ(result, want.result);
		EXPECT_EQ(test::captured_log(), want.messages);
		const std::string now = test::read_file(log_path());
		EXPECT_EQ(now, want.log_replaced ? new_log : c.old);
		EXPECT_EQ(g_state.history.negotiation_counter,
			  want.log_replaced ? test::count_lines(new_log) : counter_before);
		EXPECT_EQ(g_state.history.negotiation_counter, test::count_lines(now));
		EXPECT_EQ(test::file_exists(tmp_path()), want.tmp != Tmp::Absent);
		if (want.tmp != Tmp::Absent) {
			EXPECT_EQ(test::read_file(tmp_path()),
				  want.tmp == Tmp::Empty      ? ""
				  : want.tmp == Tmp::Leftover ? c.leftover
							      : new_log);
		}
		if (want.stream_open) {
			EXPECT_TRUE(stream_shows(log_path()));
		} else {
			EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
		}
		EXPECT_EQ(test::open_fd_count(), fds - (want.stream_open ? 0 : 1)) << "no leak";
	}
}

INSTANTIATE_TEST_SUITE_P(Append, AppendSweep, testing::ValuesIn(AppendTest::situations()),
			 test::case_name);

using AppendFailure = AppendTest;

TEST_F(AppendFailure, AFailedRemovalIsReported)
{
	open_store("L1\n");
	ops().fail_nth_of("unlinkat", 2);  // the first makes room for the new file
	ops().fail_every("time");
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Failed to get time"}, {3, "Failed to remove file: " + tmp_path()}}));
	EXPECT_EQ(test::read_file(log_path()), "L1\n");
	EXPECT_EQ(g_state.history.negotiation_counter, 1);
}

TEST_F(AppendFailure, AppendAfterAFailedRenameStartsAfresh)
{
	open_store("L1\n");
	ops().fail_every("renameat");
	ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	ASSERT_TRUE(test::file_exists(tmp_path()));
	ops().clear_fail_every();
	test::clear_log();
	EXPECT_EQ(poe::history::negotiation_log_append("HW", test::kRequested, 6.5), 1);
	EXPECT_EQ(test::read_file(log_path()), "L1\n" + entry("HW", "6.5"));
	EXPECT_EQ(g_state.history.negotiation_counter, 2);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

TEST_F(AppendFailure, AfterAFailedReopenLaterAppendsFindNoStore)
{
	open_store("L1\n");
	// The log, after the directory's steps and the temporary log.
	ops().fail_nth_of("openat", depth_ + 3);
	ASSERT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 1);
	ASSERT_EQ(ops().failed_op(), "openat");
	ASSERT_EQ(g_state.history.negotiation_log_file, nullptr);
	ops().fail_nth(0);
	EXPECT_EQ(poe::history::negotiation_log_append("SW", test::kRequested, test::kReceived), 0);
	EXPECT_TRUE(ops().trace().empty());
	EXPECT_EQ(g_state.history.negotiation_counter, 2);
}

// ---------------------------------------------------------------------------
// Store set-up and counting

struct StoreOutcome {
	Log messages;  // of the routines; plugin_init adds its own
	bool dir;
	bool log;         // byte-equal to the expected log
	bool tmp;         // an empty temporary log left
	bool ok = false;  // the failure cannot harm the store and goes unseen
	bool leftover = false;  // the leftover temporary log kept as it was
	bool copy = false;      // the leftover's copy left, empty
};

// A temporary log left over from an earlier run, the log missing.
enum class Found { Nothing, Directory, DirectoryAndLog, DirectoryAndLeftover };
constexpr const char *kLeftover = "L1\nL2\n";

// What the start finds; `switched`: the store belongs to another account
// than the host's, whose rights the start takes and gives back.
struct StoreSituation {
	const char *name;
	Found found;
	bool switched;
	bool linked = false;  // the store's path a link to its directory
};

using test::PrintTo;

class StoreSweep : public test::HistoryTest {
protected:
	const std::string user_ = test::current_user_name();
	int depth_ = 0;

	void SetUp() override
	{
		HistoryTest::SetUp();
		depth_ = store_depth();
		if (depth_ < 0)
			GTEST_SKIP() << "the test's directory lies behind a symbolic link";
	}

	void arrange(const StoreSituation &c)
	{
		if (c.switched)
			ops().fake_store_owner(kOwnerUid, kOwnerGid);
		if (c.found == Found::Nothing)
			return;
		if (c.linked) {
			link_store();
		} else {
			ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		}
		if (c.found == Found::DirectoryAndLog)
			dir_.write("persistent/negotiation_log", "L1\nL2\n");
		if (c.found == Found::DirectoryAndLeftover)
			dir_.write("persistent/negotiation_log.tmp", kLeftover);
	}

	std::string copy_path() const { return store_dir_slash() + "negotiation_log.new"; }

	// What failing each call of a clean start leaves.
	std::map<Call, StoreOutcome> outcomes(const StoreSituation &c) const
	{
		const Found found = c.found;
		const std::string dir = store_dir_slash();
		const std::string parent = dir_.path();
		const std::string tmp = tmp_path();
		const bool dir_before = found != Found::Nothing;
		const bool log_before = found == Found::DirectoryAndLog;
		// Once the first start has created the log, it says so.
		Log created;
		if (found == Found::Nothing)
			created.push_back({7, "Created persistent log '" + log_path() +
						      "' for user " + user_});

		std::map<Call, StoreOutcome> o;
		const auto fails = [&o](Call call, const std::string &message, bool dir_left,
					bool log_left, bool tmp_left = false) {
			o[std::move(call)] = {{{3, message}}, dir_left, log_left, tmp_left};
		};
		const auto unseen = [&](Call call) {
			o[std::move(call)] = {created, true, true, false, true};
		};
		const auto count_fails = [&](Call call) {
			Log messages = created;
			messages.push_back({3, eio("Failed to read " + log_path())});
			o[std::move(call)] = {messages, true, true, false};
		};
		const std::string no_uid = "Couldn't get uid for user \"" + user_ + "\": ";
		const std::string no_gid = "Couldn't get gid for group \"" + user_ + "\": ";
		const std::string not_opened = eio("Failed to open negotiation counter file");

		fails({"getpwnam", 1}, no_uid + kEio + ".", dir_before, log_before);
		fails({"getgrnam", 1}, no_gid + kEio + ".", dir_before, log_before);

		int openats = 0;
		int fstats = 0;
		int fdopens = 0;
		int fsyncs = 0;
		int fchowns = 0;
		// The parent, resolved a component at a time from the root, the
		// last opened readable; the directory is made in it.
		const std::string not_made = eio("Failed to create negotiation counter directory");
		for (int k = 0; k < depth_; ++k) {
			fails({"openat", ++openats}, not_made, dir_before, log_before);
			fails({"fstat", ++fstats}, not_made, dir_before, log_before);
		}
		fails({"mkdirat", 1}, not_made, dir_before, log_before);

		if (found == Found::Nothing) {
			// The new directory, opened by its name in the parent and
			// given away on its descriptor; then the parent synced, with
			// the new directory's entry and owner.
			const std::string not_given = eio("Failed to change owner for persistent directory");
			fails({"openat", ++openats}, not_given, true, false);
			fails({"fstat", ++fstats}, not_given, true, false);
			fails({"fchown", ++fchowns}, not_given, true, false);
			fails({"fstat", ++fstats}, not_given, true, false);
			fails({"fsync", ++fsyncs}, eio("Failed to sync directory " + parent), true,
			      false);
		} else {
			// The directory found, through its name in the parent; behind
			// a link, the name is tried as a directory, opened as a link
			// and read, and the target opened.
			for (int k = 0; k < (c.linked ? 3 : 1); ++k)
				fails({"openat", ++openats}, not_opened, true, log_before);
			for (int k = 0; k < (c.linked ? 2 : 1); ++k)
				fails({"fstat", ++fstats}, not_opened, true, log_before);
			if (c.linked)
				fails({"readlinkat", 1}, not_opened, true, log_before);
		}
		if (found == Found::Directory || found == Found::DirectoryAndLeftover)
			fails({"openat", ++openats}, not_opened, true, false);  // the log: not there
		if (found == Found::DirectoryAndLeftover) {
			// What fails keeps the leftover for the next start.
			const auto keeps = [&o](Call call, Log messages, bool log_left, bool copy_left) {
				StoreOutcome outcome{std::move(messages), true, log_left, false};
				outcome.leftover = true;
				outcome.copy = copy_left;
				o[std::move(call)] = outcome;
			};
			const std::string copy = copy_path();
			const std::string not_removed = eio("Failed to remove " + copy);
			// The leftover, opened to be read.
			keeps({"openat", ++openats}, {{3, not_opened}}, false, false);
			keeps({"fstat", ++fstats}, {{3, not_opened}}, false, false);
			keeps({"fcntl", 1}, {{3, not_opened}}, false, false);
			keeps({"fdopen", ++fdopens}, {{3, not_opened}}, false, false);
			// Its copy: a new file beside it, filled, given away, synced,
			// closed and moved over the log; the directory synced.
			keeps({"unlinkat", 1}, {{3, not_opened}}, false, false);
			keeps({"openat", ++openats}, {{3, not_opened}}, false, false);
			keeps({"fstat", ++fstats}, {{3, not_opened}}, false, true);
			keeps({"fdopen", ++fdopens}, {{3, not_opened}}, false, true);
			keeps({"fread", 1}, {{3, eio("Failed to read " + tmp)}}, false, false);
			keeps({"fwrite", 1}, {{3, eio("Failed to write to " + tmp)}}, false, false);
			keeps({"fflush", 1}, {{3, eio("Failed to flush " + tmp)}}, false, false);
			keeps({"fchown", ++fchowns}, {{3, eio("Failed to change owner for persistent log file")}},
			      false, false);
			keeps({"fsync", ++fsyncs}, {{3, eio("Failed to fsync " + copy)}}, false, false);
			unseen({"fclose", 1});
			keeps({"renameat", 1}, {{3, eio("Failed to rename " + copy)}}, false, false);
			keeps({"fsync", ++fsyncs}, {{3, eio("Failed to sync directory " + dir)}}, true, false);
			// The log, opened on the copy: the leftover is still there.
			for (const Call &call : {Call{"openat", ++openats}, Call{"fstat", ++fstats},
						 Call{"fcntl", 2}, Call{"fdopen", ++fdopens}})
				keeps(call, {{3, not_opened}}, true, false);
			// Only the leftover's removal is left: the history is safe.
			o[{"unlinkat", 2}] = {{{3, eio("Failed to remove " + tmp)}}, true, true, false, true};
			o[{"unlinkat", 2}].leftover = true;
			unseen({"fclose", 2});  // the leftover's stream
			count_fails({"fseek", 1});
			count_fails({"fread", 2});
		} else if (found != Found::DirectoryAndLog) {
			// A leftover temporary log: not there.
			fails({"openat", ++openats}, not_opened, true, false);
			// A new temporary log, moved over the log.
			fails({"unlinkat", 1}, not_opened, true, false);
			fails({"openat", ++openats}, not_opened, true, false);
			fails({"fstat", ++fstats}, not_opened, true, false, true);
			fails({"fdopen", ++fdopens}, not_opened, true, false, true);
			fails({"fchown", ++fchowns}, eio("Failed to change owner for persistent log file"),
			      true, false);
			if (found == Found::Nothing)
				fails({"fsync", ++fsyncs}, eio("Failed to fsync " + tmp), true, false);
			unseen({"fclose", 1});
			fails({"renameat", 1}, eio("Failed to rename " + tmp), true, false);
			fails({"fsync", ++fsyncs}, eio("Failed to sync directory " + dir), true, true);
		}
		if (found != Found::DirectoryAndLeftover) {
			// The log, found or just put in place.
			for (const Call &call : {Call{"openat", ++openats}, Call{"fstat", ++fstats},
						 Call{"fcntl", 1}, Call{"fdopen", ++fdopens}})
				fails(call, not_opened, true, true);
			count_fails({"fseek", 1});
			count_fails({"fread", 1});  // one piece holds the whole log
		}

		if (c.switched) {
			StoreOutcome done{created, true, true, false, true};
			StoreOutcome back_failed = done;
			back_failed.messages.push_back({3, kNotBack});
			// A start in a directory it has just made may go on with files
			// of its own making; in a found one, it may open nothing.
			StoreOutcome not_switched = done;
			if (found != Found::Nothing)
				not_switched = {{{3, "Failed to open negotiation counter file: cannot take "
						     "the rights of the directory's owner"}},
						true, log_before, false};
			not_switched.leftover = found == Found::DirectoryAndLeftover;
			add_switch_outcomes(o, done, not_switched, back_failed);
		}
		// Whatever fails before the log is in place keeps the leftover.
		if (found == Found::DirectoryAndLeftover)
			for (auto &[call, outcome] : o)
				outcome.leftover = outcome.leftover || (!outcome.ok && !outcome.log);
		return o;
	}

	int start()
	{
		return poe::history::setup_persistent(user_.c_str()) &&
		       poe::history::read_negotiation_counter();
	}

	// The stream is closed through the table when the plugin ends.
	void expect_exit_closes_stream()
	{
		const bool open = g_state.history.negotiation_log_file != nullptr;
		ops().fail_nth(0);
		plugin_exit();
		EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
		EXPECT_EQ(ops().trace(), open ? std::vector<std::string>{"fclose"}
					      : std::vector<std::string>{});
	}
};

class StoreSweepOf : public StoreSweep, public testing::WithParamInterface<StoreSituation> {};

TEST_P(StoreSweepOf, EveryCallFailingInTurn)
{
	const StoreSituation &found = GetParam();
	const std::string log_content = found.found == Found::DirectoryAndLog ||
						found.found == Found::DirectoryAndLeftover
					? "L1\nL2\n"
					: "";
	std::map<Call, StoreOutcome> expected = outcomes(found);

	arrange(found);
	ops().fail_nth(0);
	ASSERT_EQ(start(), 1);
	const std::vector<Call> clean = calls_of(ops().trace());
	// A descriptor is released even when its close reports an error.
	Log created;
	if (found.found == Found::Nothing)
		created.push_back({7, "Created persistent log '" + log_path() + "' for user " + user_});
	for (const Call &call : clean)
		if (call.first == "close")
			expected.emplace(call, StoreOutcome{created, true, true, false, true});
	expect_calls(clean, expected);
	ASSERT_FALSE(HasFailure()) << "the clean run differs from the table";
	RecordProperty("calls", static_cast<int>(clean.size()));
	expect_exit_closes_stream();

	for (int n = 1;; ++n) {
		SCOPED_TRACE("failing call " + std::to_string(n));
		start_afresh(store_dir(), ops());
		arrange(found);
		const int fds = test::open_fd_count();
		ops().fail_nth(n);
		const int result = start();
		if (ops().failed_op().empty()) {
			EXPECT_EQ(n, static_cast<int>(clean.size()) + 1) << "ran clean";
			EXPECT_EQ(result, 1);
			break;
		}
		ASSERT_LE(n, static_cast<int>(clean.size()));
		const Call &call = clean[n - 1];
		SCOPED_TRACE("failing " + describe(call));
		ASSERT_EQ(ops().failed_op(), call.first);
		const StoreOutcome &want = expected.at(call);
		const bool ignored = want.ok;

		EXPECT_EQ(result, ignored ? 1 : 0);
		EXPECT_EQ(test::captured_log(), want.messages);
		EXPECT_EQ(test::file_exists(store_dir()), want.dir);
		EXPECT_EQ(test::file_exists(log_path()), want.log);
		if (want.log) {
			EXPECT_EQ(test::read_file(log_path()), log_content);
		}
		EXPECT_EQ(test::file_exists(tmp_path()), want.tmp || want.leftover);
		if (want.tmp || want.leftover) {
			EXPECT_EQ(test::read_file(tmp_path()), want.leftover ? kLeftover : "");
		}
		EXPECT_EQ(test::file_exists(copy_path()), want.copy);
		if (want.copy) {
			EXPECT_EQ(test::read_file(copy_path()), "");
		}
		EXPECT_EQ(g_state.history.negotiation_log_file != nullptr, ignored);
		EXPECT_EQ(g_state.history.negotiation_counter, ignored ? test::count_lines(log_content) : 0);
		EXPECT_EQ(test::open_fd_count(), fds + (ignored ? 1 : 0)) << "no leak";

		// Whatever a failure left, the next start sets the store up.
		expect_exit_closes_stream();
		test::clear_log();
		ops().fail_nth(0);
		EXPECT_EQ(start(), 1);
		EXPECT_EQ(test::read_file(log_path()), log_content);
		EXPECT_EQ(g_state.history.negotiation_counter, test::count_lines(log_content));
		// A leftover beside a log in place is the next append's to remove.
		EXPECT_EQ(test::file_exists(tmp_path()), want.log && want.leftover);
		EXPECT_FALSE(test::file_exists(copy_path()));
	}
}

INSTANTIATE_TEST_SUITE_P(
	Store, StoreSweepOf,
	testing::Values(StoreSituation{"FirstStart", Found::Nothing, false},
			StoreSituation{"DirectoryWithoutLog", Found::Directory, false},
			StoreSituation{"DirectoryAndLog", Found::DirectoryAndLog, false},
			StoreSituation{"FirstStartAsTheStoreOwner", Found::Nothing, true},
			StoreSituation{"DirectoryWithoutLogAsTheStoreOwner", Found::Directory, true},
			StoreSituation{"DirectoryAndLogAsTheStoreOwner", Found::DirectoryAndLog,
				       true},
			StoreSituation{"DirectoryAndLeftover", Found::DirectoryAndLeftover, false},
			StoreSituation{"DirectoryAndLogBehindALink", Found::DirectoryAndLog, false, true},
			StoreSituation{"DirectoryAndLeftoverAsTheStoreOwner",
				       Found::DirectoryAndLeftover, true}),
	test::case_name);

TEST_F(StoreSweep, AFailedCloseAtExitStillReleasesTheStream)
{
	ASSERT_EQ(start(), 1);
	test::clear_log();
	const int fds = test::open_fd_count();
	ops().fail_every("fclose");
	plugin_exit();
	EXPECT_EQ(g_state.history.negotiation_log_file, nullptr);
	EXPECT_EQ(test::open_fd_count(), fds - 1) << "the descriptor goes with the stream";
	EXPECT_TRUE(test::captured_log().empty()) << "nothing to report";
}

// A temporary log that cannot be removed after a failure.
struct RemovalCase {
	const char *op;       // fails, and every unlink with it
	const char *message;  // the failure's; "{copy}" stands for the leftover's copy
};

void PrintTo(const RemovalCase &c, std::ostream *out)
{
	*out << c.op;
}

class FailedRemoval : public StoreSweep, public testing::WithParamInterface<RemovalCase> {};

TEST_P(FailedRemoval, IsReported)
{
	const RemovalCase &c = GetParam();
	const std::string copy = store_dir_slash() + "negotiation_log.new";
	std::string message = c.message;
	if (const std::size_t at = message.find("{copy}"); at != std::string::npos)
		message.replace(at, 6, copy);
	// A leftover temporary log to adopt: its copy is synced before the
	// rename, and the leftover stays until the copy is the log.
	ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
	dir_.write("persistent/negotiation_log.tmp", "L1\n");
	ops().fail_nth_of("unlinkat", 2);  // the first makes room for the copy
	ops().fail_every(c.op);
	const int fds = test::open_fd_count();
	EXPECT_EQ(start(), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, eio(message)}, {3, eio("Failed to remove " + copy)}}));
	EXPECT_TRUE(test::file_exists(copy)) << "what could not be removed stays";
	EXPECT_EQ(test::read_file(tmp_path()), "L1\n") << "the leftover is kept";
	EXPECT_FALSE(test::file_exists(log_path()));
	EXPECT_EQ(test::open_fd_count(), fds);

	// The next start adopts it.
	ops().clear_fail_every();
	ops().fail_nth(0);
	test::clear_log();
	EXPECT_EQ(start(), 1);
	EXPECT_EQ(test::read_file(log_path()), "L1\n");
	EXPECT_EQ(g_state.history.negotiation_counter, 1);
	EXPECT_FALSE(test::file_exists(tmp_path()));
	EXPECT_FALSE(test::file_exists(copy));
}

INSTANTIATE_TEST_SUITE_P(Store, FailedRemoval,
			 testing::Values(RemovalCase{"fchown",
						     "Failed to change owner for persistent log file"},
					 RemovalCase{"fsync", "Failed to fsync {copy}"},
					 RemovalCase{"renameat", "Failed to rename {copy}"}),
			 [](const testing::TestParamInfo<RemovalCase> &param) {
				 return std::string(param.param.op);
			 });

}  // namespace
