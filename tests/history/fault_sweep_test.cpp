// Every call of the store set-up and of an append made to fail in turn, the
// first, then the second, ... until a run goes clean. After each: the
// result, the messages in order, the files (the log byte-equal to the old or
// the new one), the counter, the stream and the descriptors.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "frame/paths.h"
#include "frame/state.h"
#include "history/log_append.h"
#include "history/store_io.h"
#include "history/store.h"
#include "history_fixture.h"

namespace {

using poe::g_state;
using test::Log;
using test::LogLine;

constexpr const char *kEio = "Input/output error";

bool stream_shows(const std::string &path)
{
	struct stat open_file{};
	struct stat named{};
	return g_state.negotiation_log_file &&
	       fstat(fileno(g_state.negotiation_log_file), &open_file) == 0 &&
	       stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
	       open_file.st_ino == named.st_ino;
}

std::string eio(const std::string &text)
{
	return text + ": " + kEio;
}

// ---------------------------------------------------------------------------
// Append

enum class Tmp { absent, empty, leftover, new_log };

struct AppendOutcome {
	int result;
	Log messages;
	bool log_replaced;  // else byte-equal to the old log
	Tmp tmp;
	bool stream_open;  // on the current log
};

struct AppendStep {
	std::string op;
	AppendOutcome outcome;
};

class AppendSweep : public test::HistoryTest {
protected:
	void SetUp() override
	{
		HistoryTest::SetUp();
		g_state.requested_power = 25.5;
		g_state.received_power = 13.0;
	}

	std::string summary() const
	{
		return "Requested 25.5 W, Received 13.0 W, Negotiation type: SW";
	}
	AppendOutcome done() const { return {1, {{4, summary()}}, true, Tmp::absent, true}; }
	AppendOutcome abandoned(Log messages) const
	{
		return {0, std::move(messages), false, Tmp::absent, true};
	}

	// The calls of a clean append with their outcome when failing, in order:
	// `dropped` earlier lines are dropped, `lines_kept` copied; below the
	// bound the log of `old_size` bytes is copied in pieces; a temporary log
	// may be left over, with content, from an earlier append.
	std::vector<AppendStep> steps(bool trimming, int dropped, int lines_kept,
				      std::size_t old_size, bool leftover) const
	{
		const std::string tmp = tmp_path();
		const std::string log = log_path();
		const std::string dir = store_dir_slash();
		std::vector<AppendStep> s;
		const auto add = [&s](const char *op, AppendOutcome outcome) {
			s.push_back({op, std::move(outcome)});
		};
		const auto abandon = [&](const char *op, Log messages) {
			add(op, abandoned(std::move(messages)));
		};
		// Replaced, but the result is 0: the directory is not synced.
		const auto unsynced = [&](const char *op, const std::string &message) {
			add(op, {0, {{3, message}}, true, Tmp::absent, true});
		};

		const Log not_opened{{3, eio("Failed to open temporary file")}};
		// Until it is truncated, a leftover keeps its content; else open has
		// created the file. The next append truncates it.
		const Tmp before_truncation = leftover ? Tmp::leftover : Tmp::empty;
		add("open", {0, not_opened, false, leftover ? Tmp::leftover : Tmp::absent, true});
		add("fstat", {0, not_opened, false, before_truncation, true});
		if (leftover)
			add("ftruncate", {0, not_opened, false, Tmp::leftover, true});
		for (const char *op : {"fcntl", "fdopen"})
			add(op, {0, not_opened, false, Tmp::empty, true});
		abandon("time", {{3, "Failed to get time"}});
		abandon("localtime_r", {{3, "Failed to get local time"}});
		abandon("fseek", {{3, eio("Failed to rewind " + log)}});
		const Log read_failed{{3, eio("Failed to read " + log)}};
		if (trimming) {
			for (int i = 0; i < dropped; ++i)
				abandon("fgets", read_failed);
			for (int i = 0; i < lines_kept; ++i) {
				abandon("fgets", read_failed);
				abandon("fwrite", {{3, eio("Failed to write to temporary file")},
						   {3, "Failed to restrict log entries"}});
			}
			abandon("fgets", read_failed);
		} else {
			const std::size_t piece = poe::history::kReadPiece;
			for (std::size_t i = 0; i < (old_size + piece - 1) / piece; ++i) {
				abandon("fread", read_failed);
				abandon("fwrite",
					{{3, eio("Failed to write to " + tmp + " file")}});
			}
			if (old_size % piece == 0)
				abandon("fread", read_failed);  // finds the end
			abandon("fflush", {{3, "Failed to flush temporary file"}});
		}
		abandon("fputs", {{3, eio("Failed to write to " + tmp)}});
		abandon("fflush", {{3, eio("Failed to flush " + tmp)}});
		abandon("fsync", {{3, "Failed to sync " + tmp}});
		add("fclose", done());  // flushed and synced: nothing to lose
		const std::string not_renamed = "Failed to rename temporary file because: ";
		add("rename", {0, {{3, not_renamed + kEio}}, false, Tmp::new_log, true});
		add("fclose", done());  // the stream on the replaced log
		const Log not_reopened{{3, eio("Failed to reopen " + log)}, {4, summary()}};
		for (const char *op : {"open", "fstat", "fcntl", "fdopen"})
			add(op, {1, not_reopened, true, Tmp::absent, false});
		unsynced("open", "Failed to open directory " + dir);
		unsynced("fsync", "Failed to sync directory " + dir);
		add("close", done());
		return s;
	}

	void sweep(const std::string &old, bool trimming, int dropped, int lines_kept,
		   const std::string &leftover = "")
	{
		const std::string new_log = kept_part(old, dropped) + entry("SW", "13.0");
		const std::vector<AppendStep> expected =
			steps(trimming, dropped, lines_kept, old.size(), !leftover.empty());
		const auto arrange = [&] {
			open_store(old);
			if (!leftover.empty())
				dir_.write("persistent/negotiation_log.tmp", leftover);
		};

		// The clean run makes exactly these calls, in this order.
		arrange();
		ops().fail_nth(0);
		ASSERT_EQ(poe::negotiation_log_append("SW"), 1);
		std::vector<std::string> ops_expected;
		for (const AppendStep &step : expected)
			ops_expected.push_back(step.op);
		ASSERT_EQ(ops().trace(), ops_expected);
		TearDown();

		for (int n = 1;; ++n) {
			SCOPED_TRACE("failing call " + std::to_string(n));
			SetUp();
			arrange();
			const int counter_before = g_state.negotiation_counter;
			const int fds = test::open_fd_count();
			ops().fail_nth(n);
			const int result = poe::negotiation_log_append("SW");
			if (ops().failed_op().empty()) {
				EXPECT_EQ(n, static_cast<int>(expected.size()) + 1) << "ran clean";
				EXPECT_EQ(result, 1);
				EXPECT_EQ(test::read_file(log_path()), new_log);
				break;
			}
			ASSERT_LE(n, static_cast<int>(expected.size()));
			const AppendStep &step = expected[n - 1];
			SCOPED_TRACE("failing " + step.op);
			ASSERT_EQ(ops().failed_op(), step.op);
			const AppendOutcome &want = step.outcome;

			EXPECT_EQ(result, want.result);
			EXPECT_EQ(test::captured_log(), want.messages);
			const std::string now = test::read_file(log_path());
			EXPECT_EQ(now, want.log_replaced ? new_log : old);
			EXPECT_EQ(g_state.negotiation_counter,
				  want.log_replaced ? test::count_lines(new_log) : counter_before);
			EXPECT_EQ(g_state.negotiation_counter, test::count_lines(now));
			EXPECT_EQ(test::file_exists(tmp_path()), want.tmp != Tmp::absent);
			if (want.tmp != Tmp::absent) {
				EXPECT_EQ(test::read_file(tmp_path()),
					  want.tmp == Tmp::empty      ? ""
					  : want.tmp == Tmp::leftover ? leftover
								      : new_log);
			}
			if (want.stream_open) {
				EXPECT_TRUE(stream_shows(log_path()));
			} else {
				EXPECT_EQ(g_state.negotiation_log_file, nullptr);
			}
			EXPECT_EQ(test::open_fd_count(), fds - (want.stream_open ? 0 : 1))
				<< "no leak";
			TearDown();
		}
	}

	static std::string kept_part(const std::string &old, int dropped)
	{
		std::size_t at = 0;
		for (int i = 0; i < dropped; ++i)
			at = old.find('\n', at) + 1;
		return old.substr(at);
	}
};

TEST_F(AppendSweep, BelowTheBound)
{
	// More than one piece.
	sweep("L1\n" + std::string(5000, 'w') + "\n", false, 0, 2);
}

TEST_F(AppendSweep, EmptyLog)
{
	sweep("", false, 0, 0);
}

TEST_F(AppendSweep, Trimming)
{
	sweep(numbered_lines(1, 43), true, 3, 40);
}

TEST_F(AppendSweep, OverATemporaryLogLeftByAFailedRename)
{
	sweep("L1\n", false, 0, 1, "L1\n" + entry("HW", "6.5"));
}

TEST_F(AppendSweep, AFailedRemovalIsReported)
{
	open_store("L1\n");
	ops().fail_every("time");
	ops().fail_every("unlink");
	EXPECT_EQ(poe::negotiation_log_append("SW"), 0);
	EXPECT_EQ(test::captured_log(),
		  (Log{{3, "Failed to get time"}, {3, "Failed to remove file: " + tmp_path()}}));
	EXPECT_EQ(test::read_file(log_path()), "L1\n");
	EXPECT_EQ(g_state.negotiation_counter, 1);
}

TEST_F(AppendSweep, AppendAfterAFailedRenameStartsAfresh)
{
	open_store("L1\n");
	ops().fail_every("rename");
	ASSERT_EQ(poe::negotiation_log_append("SW"), 0);
	ASSERT_TRUE(test::file_exists(tmp_path()));
	ops().clear_fail_every();
	test::clear_log();
	g_state.received_power = 6.5;
	EXPECT_EQ(poe::negotiation_log_append("HW"), 1);
	EXPECT_EQ(test::read_file(log_path()), "L1\n" + entry("HW", "6.5"));
	EXPECT_EQ(g_state.negotiation_counter, 2);
	EXPECT_FALSE(test::file_exists(tmp_path()));
}

TEST_F(AppendSweep, AfterAFailedReopenLaterAppendsFindNoStore)
{
	open_store("L1\n");
	ops().fail_nth_of("open", 2);  // the log, after the temporary log
	ASSERT_EQ(poe::negotiation_log_append("SW"), 1);
	ASSERT_EQ(ops().failed_op(), "open");
	ASSERT_EQ(g_state.negotiation_log_file, nullptr);
	ops().fail_nth(0);
	EXPECT_EQ(poe::negotiation_log_append("SW"), 0);
	EXPECT_TRUE(ops().trace().empty());
	EXPECT_EQ(g_state.negotiation_counter, 2);
}

// ---------------------------------------------------------------------------
// Store set-up and counting

struct StoreOutcome {
	Log messages;  // of the routines; plugin_init adds its own
	bool dir;
	bool log;         // byte-equal to the expected log
	bool tmp;         // an empty leftover
	bool ok = false;  // the failure cannot harm the store and goes unseen
};

struct StoreStep {
	std::string op;
	StoreOutcome outcome;
};

enum class Found { nothing, directory, directory_and_log };

class StoreSweep : public test::HistoryTest {
protected:
	const std::string user_ = test::current_user_name();

	void arrange(Found found)
	{
		if (found == Found::nothing)
			return;
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		if (found == Found::directory_and_log)
			dir_.write("persistent/negotiation_log", "L1\nL2\n");
	}

	std::vector<StoreStep> steps(Found found) const
	{
		const std::string dir = store_dir_slash();
		const std::string tmp = tmp_path();
		const bool dir_before = found != Found::nothing;
		const bool log_before = found == Found::directory_and_log;
		// Once the first start has created the log, it says so.
		Log created;
		if (found == Found::nothing)
			created.push_back({7, "Created persistent log '" + log_path() +
						      "' for user " + user_});

		std::vector<StoreStep> s;
		const auto fails = [&s](const char *op, const std::string &message, bool dir_left,
					bool log_left, bool tmp_left = false) {
			s.push_back({op, {{{3, message}}, dir_left, log_left, tmp_left}});
		};
		const auto unseen = [&](const char *op) {
			s.push_back({op, {created, true, true, false, true}});
		};
		const auto count_fails = [&](const char *op) {
			Log messages = created;
			messages.push_back({3, eio("Failed to read " + log_path())});
			s.push_back({op, {messages, true, true, false}});
		};
		const std::string no_uid = "Couldn't get uid for user \"" + user_ + "\": ";
		const std::string no_gid = "Couldn't get gid for group \"" + user_ + "\": ";
		const std::string not_opened = eio("Failed to open negotiation counter file");

		fails("getpwnam", no_uid + kEio + ".", dir_before, log_before);
		fails("getgrnam", no_gid + kEio + ".", dir_before, log_before);
		fails("mkdir", eio("Failed to create negotiation counter directory"), dir_before,
		      log_before);
		// The four calls of opening a stream: the first fails as the open would,
		// a later one after open has created the file.
		const auto opening = [&](bool log_left, bool tmp_created) {
			fails("open", not_opened, true, log_left);
			for (const char *op : {"fstat", "fcntl", "fdopen"})
				fails(op, not_opened, true, log_left, tmp_created);
		};
		if (found == Found::nothing)
			fails("chown", eio("Failed to change owner for persistent directory"), true,
			      false);
		else if (found == Found::directory)
			fails("open", not_opened, true, false);  // the log, "r": not there
		if (found != Found::directory_and_log) {
			opening(false, true);  // the temporary log, "a+"
			fails("fchown", eio("Failed to change owner for persistent log file"), true,
			      false);
			if (found == Found::nothing)
				fails("fsync", eio("Failed to fsync " + tmp), true, false);
			unseen("fclose");
			fails("rename", eio("Failed to rename " + tmp), true, false);
			fails("open", eio("Failed to open directory " + dir), true, true);
			fails("fsync", eio("Failed to sync directory " + dir), true, true);
			unseen("close");
		}
		opening(true, false);  // the log, "r"
		count_fails("fseek");
		count_fails("fread");  // one piece holds the whole log
		return s;
	}

	int start()
	{
		return poe::setup_persistent(user_.c_str()) && poe::read_negotiation_counter();
	}

	void sweep(Found found)
	{
		const std::string log_content = found == Found::directory_and_log ? "L1\nL2\n" : "";
		const std::vector<StoreStep> expected = steps(found);

		arrange(found);
		ops().fail_nth(0);
		ASSERT_EQ(start(), 1);
		std::vector<std::string> ops_expected;
		for (const StoreStep &step : expected)
			ops_expected.push_back(step.op);
		ASSERT_EQ(ops().trace(), ops_expected);
		TearDown();

		for (int n = 1;; ++n) {
			SCOPED_TRACE("failing call " + std::to_string(n));
			SetUp();
			arrange(found);
			const int fds = test::open_fd_count();
			ops().fail_nth(n);
			const int result = start();
			if (ops().failed_op().empty()) {
				EXPECT_EQ(n, static_cast<int>(expected.size()) + 1) << "ran clean";
				EXPECT_EQ(result, 1);
				break;
			}
			ASSERT_LE(n, static_cast<int>(expected.size()));
			const StoreStep &step = expected[n - 1];
			SCOPED_TRACE("failing " + step.op);
			ASSERT_EQ(ops().failed_op(), step.op);
			const StoreOutcome &want = step.outcome;
			const bool ignored = want.ok;

			EXPECT_EQ(result, ignored ? 1 : 0);
			EXPECT_EQ(test::captured_log(), want.messages);
			EXPECT_EQ(test::file_exists(store_dir()), want.dir);
			EXPECT_EQ(test::file_exists(log_path()), want.log);
			if (want.log) {
				EXPECT_EQ(test::read_file(log_path()), log_content);
			}
			EXPECT_EQ(test::file_exists(tmp_path()), want.tmp);
			if (want.tmp) {
				EXPECT_EQ(test::read_file(tmp_path()), "");
			}
			EXPECT_EQ(g_state.negotiation_log_file != nullptr, ignored);
			EXPECT_EQ(g_state.negotiation_counter,
				  ignored ? test::count_lines(log_content) : 0);
			EXPECT_EQ(test::open_fd_count(), fds + (ignored ? 1 : 0)) << "no leak";

			// Whatever a failure left, the next start sets the store up.
			plugin_exit();
			test::clear_log();
			ops().fail_nth(0);
			EXPECT_EQ(start(), 1);
			EXPECT_EQ(test::read_file(log_path()), log_content);
			EXPECT_EQ(g_state.negotiation_counter, test::count_lines(log_content));
			EXPECT_FALSE(test::file_exists(tmp_path()));
			TearDown();
		}
	}
};

TEST_F(StoreSweep, FirstStart)
{
	sweep(Found::nothing);
}

TEST_F(StoreSweep, DirectoryWithoutLog)
{
	sweep(Found::directory);
}

TEST_F(StoreSweep, DirectoryAndLog)
{
	sweep(Found::directory_and_log);
}

TEST_F(StoreSweep, AFailedRemovalIsReported)
{
	struct Case {
		std::string op;
		Log messages;
	};
	const std::string tmp = tmp_path();
	const std::string removal = eio("Failed to remove " + tmp);
	const Case cases[] = {
		{"fchown",
		 {{3, eio("Failed to change owner for persistent log file")}, {3, removal}}},
		{"fsync", {{3, eio("Failed to fsync " + tmp)}, {3, removal}}},
		{"rename", {{3, eio("Failed to rename " + tmp)}, {3, removal}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.op);
		SetUp();
		ops().fail_every(c.op);
		ops().fail_every("unlink");
		const int fds = test::open_fd_count();
		EXPECT_EQ(start(), 0);
		EXPECT_EQ(test::captured_log(), c.messages);
		EXPECT_TRUE(test::file_exists(tmp)) << "what could not be removed stays";
		EXPECT_EQ(test::open_fd_count(), fds);
		TearDown();
	}
}

}  // namespace
