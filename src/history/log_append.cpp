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
#include "history/store_dir.h"
#include "history/store_io.h"

namespace poe::history {
using core::g_state;

namespace {

constexpr int kHistoryBound = 40;
constexpr int kPieceBuffer = 256;  // pieces of at most 255 bytes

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

// The lines a trimming copy dropped because no entry could be them,
// reported once the new log is in place (an abandoned append drops
// nothing).
struct DroppedLines {
	long long count = 0;
	long long bytes = 0;

	void report() const
	{
		if (count > 0)
			log_step(LOG_WARNING,
				 "Dropped from %s while trimming: %lld line(s), %lld bytes, that no "
				 "entry could be",
				 core::paths::negotiation_log(), count, bytes);
	}
};

// The newest entries read while trimming, oldest first once read out.
struct NewestEntries {
	char text[kHistoryBound][kLogEntrySize];
	std::size_t length[kHistoryBound];
	int next = 0;
	int count = 0;

	void keep(const char *data, std::size_t size)
	{
		std::memcpy(text[next], data, size);
		length[next] = size;
		next = (next + 1) % kHistoryBound;
		if (count < kHistoryBound)
			++count;
	}
};

// Trimming copy: the 40 newest lines that an entry could be, whatever else
// the log holds; any other line is dropped whole, into `dropped`. Were it
// kept, it would take the place of an entry, and one too long for a piece
// would stop every later trimming. Adds the lines written to `lines`; 0
// after a failure it has logged.
int copy_newest_entries(FILE *log, FILE *tmp, long long &lines, DroppedLines &dropped)
{
	NewestEntries newest;
	char piece[kPieceBuffer];
	bool line_start = true;
	long long line_bytes = 0;  // of a line read in more than one piece
	long read;
	while ((read = read_piece(log, piece)) >= 0) {
		const auto length = static_cast<std::size_t>(read);
		if (length == 0)
			continue;
		const bool ends_line = piece[length - 1] == '\n';
		if (line_start && ends_line && could_be_entry(piece, length)) {
			newest.keep(piece, length);
			continue;
		}
		line_bytes += static_cast<long long>(length);
		line_start = ends_line;
		if (ends_line) {
			++dropped.count;
			dropped.bytes += line_bytes;
			line_bytes = 0;
		}
	}
	if (line_bytes > 0) {
		++dropped.count;
		dropped.bytes += line_bytes;
	}

	for (int i = 0; i < newest.count; ++i) {
		const int at = (newest.next - newest.count + i + kHistoryBound) % kHistoryBound;
		if (ops().fwrite(newest.text[at], 1, newest.length[at], tmp) != newest.length[at]) {
			log_step(LOG_ERR, "Failed to write to temporary file: %m");
			log_step(LOG_ERR, "Failed to restrict log entries");
			return 0;
		}
		++lines;
	}
	return 1;
}

// Copy below the bound: every line, whole, in pieces that do not grow with
// a line. A last line without a newline gets one, so that the new entry is
// not glued onto it. 0 after a failure it has logged.
int copy_all_lines(FILE *log, FILE *tmp, long long &lines)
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
int copy_earlier_entries(FILE *log, FILE *tmp, long long &lines, DroppedLines &dropped)
{
	if (ops().fseek(log, 0, SEEK_SET) != 0) {
		log_step(LOG_ERR, "Failed to rewind %s: %m", core::paths::negotiation_log());
		return 0;
	}
	clearerr(log);

	const bool trimming = g_state.history.negotiation_counter >= kHistoryBound;
	const int copied = trimming ? copy_newest_entries(log, tmp, lines, dropped)
				    : copy_all_lines(log, tmp, lines);
	if (!copied)
		return 0;
	if (!feof(log)) {
		log_step(LOG_ERR, "Failed to read %s: %m", core::paths::negotiation_log());
		return 0;
	}
	if (!trimming && ops().fflush(tmp) == EOF) {
		log_step(LOG_ERR, "Failed to flush temporary file");
		return 0;
	}
	return 1;
}

// Writes the complete new log into the temporary log and forces it to
// storage. Adds its lines to `lines`; 0 after a failure it has logged.
int write_new_log(FILE *tmp, int tmp_fd, const char *negotiation_type, double received_power,
		  long long &lines, DroppedLines &dropped)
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
	if (!format_log_entry(entry, negotiation_type, received_power, local)) {
		log_step(LOG_ERR, "Failed to create log message: %m");
		return 0;
	}

	if (!copy_earlier_entries(g_state.history.negotiation_log_file, tmp, lines, dropped))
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

// The append proper, in the directory `dir` holds, with the rights of its
// owner. 1 when the new log is in place and the directory synced.
int append_as_owner(const char *negotiation_type, double received_power, const StoreDir &dir,
		    const OwnerRights &rights)
{
	if (rights.held() == OwnerRights::Held::Refused) {
		log_step(LOG_ERR, "Failed to open temporary file: %s", rights.refusal());
		return 0;
	}
	// Always a new file: whatever holds the name goes by name only.
	const Owners owners{rights.owner(), rights.owner()};
	const OpenedStream opened = open_stream(dir.fd(), tmp_name(), StreamMode::Create, owners);
	core::UniqueFile tmp = owned_stream(opened.stream);
	if (!tmp) {
		log_step(LOG_ERR, "Failed to open temporary file: %s", opened.reason);
		// Not removable by unlink (a directory): reported, so that it
		// is seen.
		if (opened.refused)
			remove_logged(dir.fd(), tmp_name(), Step::Append);
		return 0;
	}

	long long lines = 0;
	DroppedLines dropped;
	if (!write_new_log(tmp.get(), opened.fd, negotiation_type, received_power, lines,
			   dropped)) {
		// Abandoned: the log, its stream and the counter stay as they were.
		tmp.reset();
		remove_logged(dir.fd(), tmp_name(), Step::Append);
		return 0;
	}
	// Everything is flushed and synced: closing cannot lose the new log.
	tmp.reset();

	if (ops().renameat(dir.fd(), tmp_name(), dir.fd(), log_name()) != 0) {
		// The next append replaces the temporary log.
		log_step(LOG_ERR, "Failed to rename temporary file because: %s",
			 std::strerror(errno));
		return 0;
	}

	// The new log is in place: the counter and the stream follow it. The
	// stream is opened on the file just written, or on none.
	dropped.report();
	g_state.history.negotiation_counter = counter_of(lines);
	const OpenedStream log = reopen_negotiation_log(dir.fd(), owners, &opened.id);
	if (!log.stream) {
		// Later appends find no store and return at once.
		log_step(LOG_ERR, "Failed to reopen %s: %s", core::paths::negotiation_log(), log.reason);
	}

	// The directory was opened before anything else; only its sync is
	// left.
	return sync_directory(dir.fd(), core::paths::persistent_dir(), Step::Append) ? 1 : 0;
}

}  // namespace

int negotiation_log_append(const char *negotiation_type, double requested_power,
			   double received_power) noexcept
{
	if (!g_state.history.negotiation_log_file)
		return 0;
	int result = 0;
	{
		// The path is resolved once; every call of the append is
		// relative to the directory found.
		StoreDir dir;
		if (!dir.open(core::paths::persistent_dir())) {
			log_step(LOG_ERR, "Failed to open temporary file: %s", dir.reason());
		} else {
			const OwnerRights rights(dir.st());
			result = append_as_owner(negotiation_type, received_power, dir, rights);
		}
	}
	// With the host's own rights back, after the step's messages.
	if (result)
		log_step(LOG_WARNING, "Requested %.1f W, Received %.1f W, Negotiation type: %s",
			 requested_power, received_power, negotiation_type);
	return result;
}

}  // namespace poe::history
