// Setting up the persistent store at start and counting its entries.
#include "history/store.h"

#include <cerrno>

#include "frame/log.h"
#include "frame/paths.h"
#include "frame/state.h"
#include "history/file_ops.h"
#include "history/store_io.h"

namespace poe {
namespace {

using history::ops;
using history::UniqueStream;

struct Owner {
	uid_t uid;
	gid_t gid;
};

void remove_temporary_log()
{
	if (ops().unlink(paths::negotiation_log_tmp()) != 0)
		log_msg(LOG_ERR, "Failed to remove %s: %m", paths::negotiation_log_tmp());
}

int sync_persistent_directory()
{
	switch (history::sync_directory(paths::persistent_dir())) {
	case history::DirSync::ok:
		return 1;
	case history::DirSync::open_failed:
		log_msg(LOG_ERR, "Failed to open directory %s: %m", paths::persistent_dir());
		return 0;
	case history::DirSync::sync_failed:
		log_msg(LOG_ERR, "Failed to sync directory %s: %m", paths::persistent_dir());
		return 0;
	}
	return 0;
}

int open_log_for_reading()
{
	const history::OpenedStream log = history::open_stream(paths::negotiation_log(), "r");
	g_state.negotiation_log_file = log.stream;
	if (!log.stream) {
		log_msg(LOG_ERR, "Failed to open negotiation counter file: %s", log.reason);
		return 0;
	}
	return 1;
}

// The temporary log, created (or kept, when left over) and owned by the
// service user. Ownership is changed on the descriptor: a name in this
// directory is the service user's to replace. Whatever else is found at its
// name is removed by name, so that the next start can go on; a file it
// shares a name with elsewhere is left alone.
UniqueStream open_owned_temporary_log(Owner owner)
{
	const history::OpenedStream opened =
		history::open_stream(paths::negotiation_log_tmp(), "a+");
	UniqueStream tmp(opened.stream);
	if (!tmp) {
		log_msg(LOG_ERR, "Failed to open negotiation counter file: %s", opened.reason);
		if (opened.refused)
			remove_temporary_log();
		return nullptr;
	}
	if (ops().fchown(fileno(tmp.get()), owner.uid, owner.gid) != 0) {
		log_msg(LOG_ERR, "Failed to change owner for persistent log file: %m");
		remove_temporary_log();
		return nullptr;
	}
	return tmp;
}

// Moves the prepared temporary log over the log and makes that durable.
int install_temporary_log()
{
	if (ops().rename(paths::negotiation_log_tmp(), paths::negotiation_log()) != 0) {
		log_msg(LOG_ERR, "Failed to rename %s: %m", paths::negotiation_log_tmp());
		remove_temporary_log();
		return 0;
	}
	return sync_persistent_directory();
}

int create_in_new_directory(const char *user, Owner owner)
{
	if (ops().chown(paths::persistent_dir(), owner.uid, owner.gid) != 0) {
		log_msg(LOG_ERR, "Failed to change owner for persistent directory: %m");
		return 0;
	}
	UniqueStream tmp = open_owned_temporary_log(owner);
	if (!tmp)
		return 0;
	if (ops().fsync(fileno(tmp.get())) != 0) {
		log_msg(LOG_ERR, "Failed to fsync %s: %m", paths::negotiation_log_tmp());
		remove_temporary_log();
		return 0;
	}
	tmp.reset();
	if (!install_temporary_log() || !open_log_for_reading())
		return 0;
	log_msg(LOG_DEBUG, "Created persistent log '%s' for user %s", paths::negotiation_log(),
		user);
	return 1;
}

// The directory's owner and mode are left as they are; an existing log is
// neither rewritten nor re-owned.
int open_in_existing_directory(Owner owner)
{
	const history::OpenedStream log = history::open_stream(paths::negotiation_log(), "r");
	g_state.negotiation_log_file = log.stream;
	if (log.stream)
		return 1;
	if (log.error != ENOENT) {
		// Whatever holds the log's name is never replaced here.
		log_msg(LOG_ERR, "Failed to open negotiation counter file: %s", log.reason);
		return 0;
	}

	// A temporary log left over from an earlier run becomes the log as it is.
	UniqueStream tmp = open_owned_temporary_log(owner);
	if (!tmp)
		return 0;
	tmp.reset();
	return install_temporary_log() && open_log_for_reading();
}

}  // namespace

int setup_persistent(const char *user) noexcept
{
	errno = 0;
	const passwd *pw = history::ops().getpwnam(user);
	if (!pw) {
		log_msg(LOG_ERR, "Couldn't get uid for user \"%s\": %m.", user);
		return 0;
	}
	const uid_t uid = pw->pw_uid;  // before the next lookup reuses the storage

	errno = 0;
	const group *gr = history::ops().getgrnam(user);
	if (!gr) {
		log_msg(LOG_ERR, "Couldn't get gid for group \"%s\": %m.", user);
		return 0;
	}
	const Owner owner{uid, gr->gr_gid};

	if (history::ops().mkdir(paths::persistent_dir(), 0755) == 0)
		return create_in_new_directory(user, owner);
	if (errno != EEXIST) {
		log_msg(LOG_ERR, "Failed to create negotiation counter directory: %m");
		return 0;
	}
	return open_in_existing_directory(owner);
}

int read_negotiation_counter() noexcept
{
	FILE *log = g_state.negotiation_log_file;
	if (!log)
		return 0;

	// A failed rewind would count from wherever the stream stands.
	bool failed = history::ops().fseek(log, 0, SEEK_SET) != 0;
	clearerr(log);

	// In pieces: a line may be as long as the service user makes it.
	int lines = 0;
	if (!failed) {
		char piece[history::kReadPiece];
		char last = '\n';
		std::size_t read;
		do {
			read = history::ops().fread(piece, 1, sizeof piece, log);
			lines += history::count_newlines(piece, read);
			if (read > 0)
				last = piece[read - 1];
		} while (read == sizeof piece);
		if (last != '\n')
			++lines;  // a last line without newline
		// A short read is the end or an error.
		failed = !feof(log);
	}

	if (failed) {
		log_msg(LOG_ERR, "Failed to read %s: %m", paths::negotiation_log());
		close_negotiation_log();
		return 0;
	}
	g_state.negotiation_counter = lines;
	return 1;
}

void close_negotiation_log() noexcept
{
	if (g_state.negotiation_log_file)
		(void)history::ops().fclose(g_state.negotiation_log_file);
	g_state.negotiation_log_file = nullptr;
}

}  // namespace poe
