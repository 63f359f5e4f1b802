// Power cuts at every moment of a step, in the manner of a syscall-level
// crash model: the step's calls on the store are recorded as the changes
// they make to names and file contents, and every state that storage could
// hold after a power cut is built from them, under three orderings of what
// reaches storage before a cut:
//
//   in order         every change reaches storage as it is made;
//   names in order   changes of names in their order, contents any time;
//   any order        every change not yet forced by an fsync may or may
//                    not have reached storage, and a content may be torn:
//                    the file at its new size, with zeros where the new
//                    bytes were not written.
//
// A file's fsync forces its content; the directory's fsync forces the
// names. Each state is put in a fresh store and started as after a restart:
// the start must succeed, and the log must hold the history before the step
// or after it, nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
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

const poe::history::FileOps &real()
{
	return poe::history::system_file_ops();
}

struct Change {
	enum Kind { Create, Content, Sync, Rename, Unlink, DirSync } kind;
	std::string name;  // Create, Rename (from), Unlink
	std::string to;    // Rename
	ino_t ino = 0;     // Create, Content, Sync, Rename (the file moved)
	std::string content;
};

struct Recorder {
	ino_t dir = 0;  // the store's directory
	std::vector<Change> changes;
	std::set<FILE *> writing;  // streams opened for writing
};
Recorder g_rec;

bool is_store(int dir)
{
	struct stat st{};
	return fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == g_rec.dir;
}

ino_t ino_of(int fd)
{
	struct stat st{};
	return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

// What the kernel holds of the file behind `fd` now.
void record_content(int fd)
{
	const ino_t ino = ino_of(fd);
	if (ino == 0)
		return;
	const std::string content = test::read_file("/proc/self/fd/" + std::to_string(fd));
	g_rec.changes.push_back({Change::Content, "", "", ino, content});
}

int rec_openat(int dir, const char *name, int flags, mode_t mode)
{
	const int fd = real().openat(dir, name, flags, mode);
	if (fd >= 0 && (flags & O_CREAT) && is_store(dir))
		g_rec.changes.push_back({Change::Create, name, "", ino_of(fd), ""});
	return fd;
}

FILE *rec_fdopen(int fd, const char *mode)
{
	FILE *stream = real().fdopen(fd, mode);
	if (stream && mode[0] != 'r')
		g_rec.writing.insert(stream);
	return stream;
}

int rec_fflush(FILE *stream)
{
	const int result = real().fflush(stream);
	if (result == 0 && g_rec.writing.contains(stream))
		record_content(fileno(stream));
	return result;
}

int rec_fclose(FILE *stream)
{
	if (g_rec.writing.erase(stream) && real().fflush(stream) == 0)
		record_content(fileno(stream));
	return real().fclose(stream);
}

int rec_fsync(int fd)
{
	const int result = real().fsync(fd);
	if (result != 0)
		return result;
	if (is_store(fd)) {
		g_rec.changes.push_back({Change::DirSync, "", "", 0, ""});
	} else if (const ino_t ino = ino_of(fd)) {
		record_content(fd);
		g_rec.changes.push_back({Change::Sync, "", "", ino, ""});
	}
	return result;
}

int rec_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
	struct stat st{};
	const bool named = fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) == 0;
	const int result = real().renameat(from_dir, from, to_dir, to);
	if (result == 0 && named && is_store(from_dir))
		g_rec.changes.push_back({Change::Rename, from, to, st.st_ino, ""});
	return result;
}

int rec_unlinkat(int dir, const char *name, int flags)
{
	const int result = real().unlinkat(dir, name, flags);
	if (result == 0 && is_store(dir))
		g_rec.changes.push_back({Change::Unlink, name, "", 0, ""});
	return result;
}

// What storage holds: names in the store's directory and file contents.
struct Disk {
	std::map<std::string, ino_t> names;
	std::map<ino_t, std::string> contents;
	bool operator<(const Disk &other) const
	{
		return std::tie(names, contents) < std::tie(other.names, other.contents);
	}
};

bool is_name_change(const Change &c)
{
	return c.kind == Change::Create || c.kind == Change::Rename || c.kind == Change::Unlink;
}

// Whether `barrier` forces `change` to storage.
bool forces(const Change &barrier, const Change &change)
{
	if (barrier.kind == Change::DirSync)
		return is_name_change(change);
	return barrier.kind == Change::Sync && change.kind == Change::Content &&
	       change.ino == barrier.ino;
}

// What of each change reached storage.
enum class Kept { No, Whole, Torn };

Disk apply(Disk disk, const std::vector<Change> &changes, const std::vector<Kept> &kept)
{
	for (std::size_t i = 0; i < changes.size(); ++i) {
		if (kept[i] == Kept::No)
			continue;
		const Change &c = changes[i];
		switch (c.kind) {
		case Change::Create:
			disk.names[c.name] = c.ino;
			disk.contents.emplace(c.ino, "");
			break;
		case Change::Content:
			if (kept[i] == Kept::Torn) {
				std::string &now = disk.contents[c.ino];
				const std::size_t same = std::min(now.size(), c.content.size());
				now = now.substr(0, same) + std::string(c.content.size() - same, '\0');
			} else {
				disk.contents[c.ino] = c.content;
			}
			break;
		case Change::Rename:
			// The file it moved takes the new name, whether or not its
			// old name reached storage; that name goes only if it still
			// names that file there.
			if (const auto at = disk.names.find(c.name);
			    at != disk.names.end() && at->second == c.ino)
				disk.names.erase(at);
			disk.names[c.to] = c.ino;
			disk.contents.emplace(c.ino, "");
			break;
		case Change::Unlink:
			disk.names.erase(c.name);
			break;
		case Change::Sync:
		case Change::DirSync:
			break;
		}
	}
	return disk;
}

enum class Ordering { InOrder, NamesInOrder, AnyOrder };

// Every state storage may hold after a cut before change k, for each k.
std::set<Disk> crash_states(const Disk &before, const std::vector<Change> &changes, Ordering order)
{
	std::set<Disk> states;
	for (std::size_t k = 0; k <= changes.size(); ++k) {
		std::vector<Kept> kept(changes.size(), Kept::No);
		std::vector<std::size_t> pending;
		for (std::size_t i = 0; i < k; ++i) {
			bool forced = false;
			for (std::size_t j = i + 1; j < k && !forced; ++j)
				forced = forces(changes[j], changes[i]);
			kept[i] = Kept::Whole;
			const Change::Kind kind = changes[i].kind;
			if (!forced && kind != Change::Sync && kind != Change::DirSync)
				pending.push_back(i);
		}
		if (order == Ordering::InOrder) {
			states.insert(apply(before, changes, kept));
			continue;
		}
		EXPECT_LE(pending.size(), 12u) << "too many changes in flight to try every subset";
		// Each pending change not kept, kept or (a content, in any order)
		// torn: counted in base 3.
		unsigned long combinations = 1;
		for (std::size_t p = 0; p < pending.size(); ++p)
			combinations *= 3;
		for (unsigned long code = 0; code < combinations; ++code) {
			std::vector<Kept> subset = kept;
			bool valid = true;
			unsigned long digits = code;
			for (const std::size_t i : pending) {
				const auto digit = static_cast<int>(digits % 3);
				digits /= 3;
				subset[i] = digit == 0 ? Kept::No : digit == 1 ? Kept::Whole : Kept::Torn;
				if (digit == 2 && (order != Ordering::AnyOrder ||
						   changes[i].kind != Change::Content))
					valid = false;
			}
			// Names in order: a kept name change follows kept ones only.
			bool dropped_name = false;
			for (const std::size_t i : pending) {
				if (!is_name_change(changes[i]))
					continue;
				if (subset[i] != Kept::No && dropped_name && order == Ordering::NamesInOrder)
					valid = false;
				dropped_name = dropped_name || subset[i] == Kept::No;
			}
			if (valid)
				states.insert(apply(before, changes, subset));
		}
	}
	return states;
}

// A step on a store holding `log` (none when null) and `tmp` (a temporary
// log left over, none when null); the histories after a cut may be `old` or
// `now`.
struct Scenario {
	const char *name;
	const char *log;
	const char *tmp;
	bool append;  // else a start
};

const std::string kA = "SW\t20.0\tSat Mar  7 09:05:03 2026\n";
const std::string kB = "HW\t6.5\tSat Mar  7 09:05:03 2026\n";
const std::string kAB = kA + kB;

std::vector<Scenario> scenarios()
{
	static const std::string ab = kAB;
	static const std::string a = kA;
	return {
		{"StartAdoptingALeftover", nullptr, ab.c_str(), false},
		{"Append", ab.c_str(), nullptr, true},
		{"AppendOverALeftover", a.c_str(), ab.c_str(), true},
		{"StartWithoutALog", nullptr, nullptr, false},
	};
}

using test::PrintTo;

class PowerCut : public test::HistoryTest, public testing::WithParamInterface<Scenario> {
protected:
	std::string user_ = test::current_user_name();

	void arrange(const Disk &disk)
	{
		plugin_exit();
		g_state = poe::core::PluginState{};
		std::filesystem::remove_all(store_dir());
		ASSERT_EQ(mkdir(store_dir().c_str(), 0755), 0);
		for (const auto &[name, ino] : disk.names)
			ASSERT_TRUE(test::write_file(store_dir() + "/" + name, disk.contents.at(ino)));
	}

	Disk disk_of(const Scenario &c) const
	{
		Disk disk;
		ino_t ino = 1;
		for (const auto &[name, content] : {std::pair{"negotiation_log", c.log},
						   std::pair{"negotiation_log.tmp", c.tmp}}) {
			if (!content)
				continue;
			disk.names[name] = ino;
			disk.contents[ino++] = content;
		}
		return disk;
	}

	// The step, recorded. The histories before and after it.
	std::vector<Change> record(const Scenario &c, std::string &old_history,
				   std::string &new_history)
	{
		arrange(disk_of(c));
		old_history = c.log ? c.log : c.tmp ? c.tmp : "";
		if (c.append) {
			EXPECT_EQ(poe::history::setup_persistent(user_.c_str()), 1);
			EXPECT_EQ(poe::history::read_negotiation_counter(), 1);
		}
		struct stat st{};
		EXPECT_EQ(stat(store_dir().c_str(), &st), 0);
		g_rec = Recorder{};
		g_rec.dir = st.st_ino;
		static poe::history::FileOps table;
		table = poe::history::ops();  // the double's clock
		table.openat = rec_openat;
		table.fdopen = rec_fdopen;
		table.fflush = rec_fflush;
		table.fclose = rec_fclose;
		table.fsync = rec_fsync;
		table.renameat = rec_renameat;
		table.unlinkat = rec_unlinkat;
		const poe::history::FileOps &previous = poe::history::ops();
		poe::history::set_file_ops_for_testing(&table);
		const int result = c.append ? poe::history::negotiation_log_append(
					   "SW", test::kRequested, test::kReceived)
					    : poe::history::setup_persistent(user_.c_str());
		poe::history::set_file_ops_for_testing(&previous);
		EXPECT_EQ(result, 1);
		new_history = c.append ? old_history + entry("SW", "13.0") : old_history;
		return g_rec.changes;
	}

	// A start on `disk`: whether it succeeds with `old` or `now` in the log.
	bool recovers(const Disk &disk, const std::string &old_history, const std::string &new_history)
	{
		arrange(disk);
		test::clear_log();
		if (!poe::history::setup_persistent(user_.c_str()) ||
		    !poe::history::read_negotiation_counter())
			return false;
		const std::string log = test::read_file(log_path());
		return log == old_history || log == new_history;
	}
};

TEST_P(PowerCut, EveryStateAfterACutStartsWithTheOldOrTheNewHistory)
{
	const Scenario &c = GetParam();
	std::string old_history;
	std::string new_history;
	const std::vector<Change> changes = record(c, old_history, new_history);
	ASSERT_FALSE(changes.empty());

	for (const auto &[name, order] : {std::pair{"in_order", Ordering::InOrder},
					 std::pair{"names_in_order", Ordering::NamesInOrder},
					 std::pair{"any_order", Ordering::AnyOrder}}) {
		SCOPED_TRACE(name);
		const std::set<Disk> states = crash_states(disk_of(c), changes, order);
		int bad = 0;
		for (const Disk &state : states)
			bad += !recovers(state, old_history, new_history);
		RecordProperty(std::string(name) + "_states", static_cast<int>(states.size()));
		RecordProperty(std::string(name) + "_bad", bad);
		std::printf("%s %s: %d bad of %zu states\n", c.name, name, bad, states.size());
		EXPECT_EQ(bad, 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Store, PowerCut, testing::ValuesIn(scenarios()), test::case_name);

// The order of an adoption: the copy synced and moved over the log, the
// directory synced, and only then the leftover removed.
TEST_F(PowerCut, AnAdoptionRemovesTheLeftoverOnlyOnceItsCopyIsTheLog)
{
	std::string old_history;
	std::string new_history;
	const std::vector<Change> changes = record(scenarios()[0], old_history, new_history);
	std::vector<std::string> steps;
	std::map<ino_t, std::string> contents;
	for (const Change &change : changes) {
		switch (change.kind) {
		case Change::Create:
			steps.push_back("create " + change.name);
			break;
		case Change::Sync:
			steps.push_back("sync file");
			break;
		case Change::Rename:
			steps.push_back("rename " + change.name + " " + change.to);
			break;
		case Change::DirSync:
			steps.push_back("sync directory");
			break;
		case Change::Unlink:
			steps.push_back("unlink " + change.name);
			break;
		case Change::Content:
			if (contents[change.ino] != change.content)
				steps.push_back("content " + std::to_string(change.content.size()));
			contents[change.ino] = change.content;
			break;
		}
	}
	EXPECT_EQ(steps, (std::vector<std::string>{
				 "create negotiation_log.new", "content " + std::to_string(kAB.size()),
				 "sync file",
				 "rename negotiation_log.new negotiation_log", "sync directory",
				 "unlink negotiation_log.tmp"}));
}

}  // namespace
