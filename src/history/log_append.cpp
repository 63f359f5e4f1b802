// One entry added to the bounded log by a durable replacement: the whole new
// log is written beside the old one, synced, renamed over it, and the
// directory synced, so that a crash leaves either history but no mixture.
#include "history/log_append.h"

#include <cerrno>
#include <cstring>

#include "core/paths.h"
#include "core/state.h"
#include "history/file_ops.h"
#include "history/log_entry.h"
#include "history/owner_rights.h"
#include "history/store.h"
#include "history/store_io.h"

namespace poe::history {
using core::g_state;

namespace {

constexpr int kHistoryBound = 40;
constexpr int kPieceBuffer = 256;  // pieces of at most 255 bytes

void remove_temporary_log()
{
	if (ops().unlink(core::paths::negotiation_log_tmp()) != 0)
		log_step(LOG_ERR, "Failed to remove file: %s", core::paths::negotiation_log_tmp());
}

// One piece through fgets, with the number of bytes read: a NUL byte in the
// log must neither cut a kept line short nor hide the newline of a dropped
// one, so strlen will not do. The buffer is filled with newlines first;
// fgets stops after the first newline it reads, so the first newline in the
// buffer is either the piece's own end (then fgets's NUL follows it) or the
// first byte fgets left alone (then fgets's NUL precedes it). -1 at the end.
long read_piece(FILE *log, char (&piece)[kPieceBuffer])
{
	std::memset(piece, '\n', sizeof piece);
	if (!ops().fgets(piece, sizeof piece, log))
		return -1;
	const void *found = std::memchr(piece, '\n', sizeof piece);
	if (!found)
		return kPieceBuffer - 1;
	const long at = static_cast<const char *>(found) - piece;
	if (at + 1 < kPieceBuffer && piece[at + 1] == '\0')
		return at + 1;
	return at - 1;
}

// The lines a trimming copy could not keep, reported once the new log is in
// place (an abandoned append drops nothing).
struct DroppedLines {
	int count = 0;
	long long bytes[kHistoryBound] = {};
	bool last_unterminated = false;

	void add(long long length)
	{
		if (count < kHistoryBound)
			bytes[count++] = length;
		else
			bytes[kHistoryBound - 1] += length;  // the log grew since it was counted
	}

	void report() const
	{
		for (int i = 0; i < count; ++i) {
			if (last_unterminated && i == count - 1)
				log_step(LOG_WARNING,
					 "Dropped from %s while trimming: an unterminated last line "
					 "of %lld bytes",
					 core::paths::negotiation_log(), bytes[i]);
			else
				log_step(LOG_WARNING,
					 "Dropped from %s while trimming: a line of %lld bytes, "
					 "too long for an entry",
					 core::paths::negotiation_log(), bytes[i]);
		}
	}
};

// Trimming copy: the 40 newest lines of a log of `counter` lines. Adds the
// lines written to `lines`; 0 after a failure it has logged. A kept line
// that no entry could be (255 bytes or more, or a last line without a
// newline) is dropped whole, into `dropped`: were it kept, no later append
// could trim the log.
int copy_newest_lines(FILE *log, FILE *tmp, int counter, int &lines, DroppedLines &dropped)
{
	int to_drop = counter - kHistoryBound;
	char piece[kPieceBuffer];
	long long dropping = 0;  // bytes of a kept line being dropped
	long read;
	while ((read = read_piece(log, piece)) >= 0) {
		const auto length = static_cast<std::size_t>(read);
		const bool ends_line = length > 0 && piece[length - 1] == '\n';
		if (to_drop > 0) {
			// The start of a long line is dropped without counting, so
			// the line goes whole.
			if (ends_line)
				--to_drop;
			continue;
		}
		if (dropping > 0 || !ends_line) {
			dropping += static_cast<long long>(length);
			if (ends_line) {
				dropped.add(dropping);
				dropping = 0;
			}
			continue;
		}
		if (ops().fwrite(piece, 1, length, tmp) != length) {
			log_step(LOG_ERR, "Failed to write to temporary file: %m");
			log_step(LOG_ERR, "Failed to restrict log entries");
			return 0;
		}
		++lines;
	}
	if (dropping > 0) {
		dropped.add(dropping);
		dropped.last_unterminated = true;
	}
	return 1;
}

// Copy below the bound: every line, whole, in pieces that do not grow with
// a line. A last line without a newline gets one, so that the new entry is
// not glued onto it. 0 after a failure it has logged.
int copy_all_lines(FILE *log, FILE *tmp, int &lines)
{
	const PieceCopy copy = copy_pieces(log, tmp);
	if (copy.write_failed) {
		log_step(LOG_ERR, "Failed to write to %s file: %m",
			 core::paths::negotiation_log_tmp());
		return 0;
	}
	lines += copy.newlines;
	if (copy.last != '\n' && feof(log)) {
		if (ops().fwrite("\n", 1, 1, tmp) != 1) {
			log_step(LOG_ERR, "Failed to write to %s file: %m",
				 core::paths::negotiation_log_tmp());
			return 0;
		}
		++lines;
	}
	return 1;
}

// Copies the earlier entries, from the start of the log. A read error or a
// failed rewind must not pass for the end of the log: the new log would
// then lose the history.
int copy_earlier_entries(FILE *log, FILE *tmp, int &lines, DroppedLines &dropped)
{
	if (ops().fseek(log, 0, SEEK_SET) != 0) {
		log_step(LOG_ERR, "Failed to rewind %s: %m", core::paths::negotiation_log());
		return 0;
	}
	clearerr(log);

	const int counter = g_state.negotiation_counter;
	const int copied = counter >= kHistoryBound ? copy_newest_lines(log, tmp, counter, lines, dropped)
						    : copy_all_lines(log, tmp, lines);
	if (!copied)
		return 0;
	if (!feof(log)) {
		log_step(LOG_ERR, "Failed to read %s: %m", core::paths::negotiation_log());
		return 0;
	}
	if (counter < kHistoryBound && ops().fflush(tmp) == EOF) {
		log_step(LOG_ERR, "Failed to flush temporary file");
		return 0;
	}
	return 1;
}

// Writes the complete new log into the temporary log and forces it to
// storage. Adds its lines to `lines`; 0 after a failure it has logged.
int write_new_log(FILE *tmp, int tmp_fd, const char *negotiation_type, int &lines, DroppedLines &dropped)
{
	const time_t now = ops().time(nullptr);
	if (now == static_cast<time_t>(-1)) {
		log_step(LOG_ERR, "Failed to get time");
		return 0;
	}
	tm local{};
	if (!ops().localtime_r(&now, &local)) {
		log_step(LOG_ERR, "Failed to get local time");
		return 0;
	}
	char entry[kLogEntrySize];
	if (!format_log_entry(entry, negotiation_type, g_state.received_power, local)) {
		log_step(LOG_ERR, "Failed to create log message: %m");
		return 0;
	}

	if (!copy_earlier_entries(g_state.negotiation_log_file, tmp, lines, dropped))
		return 0;

	const char *tmp_path = core::paths::negotiation_log_tmp();
	if (ops().fputs(entry, tmp) == EOF) {
		log_step(LOG_ERR, "Failed to write to %s: %m", tmp_path);
		return 0;
	}
	++lines;
	if (ops().fflush(tmp) == EOF) {
		log_step(LOG_ERR, "Failed to flush %s: %m", tmp_path);
		return 0;
	}
	if (ops().fsync(tmp_fd) != 0) {
		log_step(LOG_ERR, "Failed to sync %s", tmp_path);
		return 0;
	}
	return 1;
}

// The append proper, with the rights of the store's owner. 1 when the new
// log is in place and the directory synced.
int append_as_owner(const char *negotiation_type, const OwnerRights &rights)
{
	const char *tmp_path = core::paths::negotiation_log_tmp();
	if (rights.held() == OwnerRights::Held::Refused) {
		log_step(LOG_ERR, "Failed to open temporary file: %s", rights.refusal());
		return 0;
	}
	// Always a new file: whatever holds the name goes by name only.
	const OpenedStream opened =
		open_stream(tmp_path, StreamMode::Create, rights.owner());
	UniqueStream tmp(opened.stream);
	if (!tmp) {
		log_step(LOG_ERR, "Failed to open temporary file: %s", opened.reason);
		// Not removable by unlink (a directory): reported, so that it
		// is seen.
		if (opened.refused)
			remove_temporary_log();
		return 0;
	}

	int lines = 0;
	DroppedLines dropped;
	if (!write_new_log(tmp.get(), opened.fd, negotiation_type, lines, dropped)) {
		// Abandoned: the log, its stream and the counter stay as they were.
		tmp.reset();
		remove_temporary_log();
		return 0;
	}
	// Everything is flushed and synced: closing cannot lose the new log.
	tmp.reset();

	if (ops().rename(tmp_path, core::paths::negotiation_log()) != 0) {
		// The next append replaces the temporary log.
		log_step(LOG_ERR, "Failed to rename temporary file because: %s",
			 std::strerror(errno));
		return 0;
	}

	// The new log is in place: the counter and the stream follow it. The
	// stream is opened on the file just written, or on none.
	dropped.report();
	g_state.negotiation_counter = lines;
	close_negotiation_log();
	const OpenedStream log = open_stream(
		core::paths::negotiation_log(), StreamMode::Read, rights.owner(), &opened.id);
	g_state.negotiation_log_file = log.stream;
	if (!log.stream) {
		// Later appends find no store and return at once.
		log_step(LOG_ERR, "Failed to reopen %s: %s", core::paths::negotiation_log(), log.reason);
	}

	switch (sync_directory(core::paths::persistent_dir())) {
	case DirSync::Ok:
		return 1;
	case DirSync::OpenFailed:
		log_step(LOG_ERR, "Failed to open directory %s", core::paths::persistent_dir());
		return 0;
	case DirSync::SyncFailed:
		log_step(LOG_ERR, "Failed to sync directory %s", core::paths::persistent_dir());
		return 0;
	}
	return 0;
}

}  // namespace

int negotiation_log_append(const char *negotiation_type) noexcept
{
	if (!g_state.negotiation_log_file)
		return 0;
	int result;
	{
		const OwnerRights rights(core::paths::persistent_dir());
		result = append_as_owner(negotiation_type, rights);
	}
	// With the host's own rights back, after the step's messages.
	if (result)
		log_step(LOG_WARNING, "Requested %.1f W, Received %.1f W, Negotiation type: %s",
			 g_state.requested_power, g_state.received_power, negotiation_type);
	return result;
}

}  // namespace poe::history
