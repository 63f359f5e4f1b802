// Setting up the persistent store at start and counting its entries.
#include "history/store.h"

#include <cerrno>
#include <cstring>

#include <glib.h>

#include "core/paths.h"
#include "core/state.h"
#include "history/file_ops.h"
#include "history/owner_rights.h"
#include "history/store_io.h"

namespace poe::history {
using core::g_state;

namespace {

struct Owner {
	uid_t uid;
	gid_t gid;
};

void remove_temporary_log()
{
	if (ops().unlink(core::paths::negotiation_log_tmp()) != 0)
		log_step(LOG_ERR, "Failed to remove %s: %m", core::paths::negotiation_log_tmp());
}

int sync_directory_logged(const char *path)
{
	switch (sync_directory(path)) {
	case DirSync::Ok:
		return 1;
	case DirSync::OpenFailed:
		log_step(LOG_ERR, "Failed to open directory %s: %m", path);
		return 0;
	case DirSync::SyncFailed:
		log_step(LOG_ERR, "Failed to sync directory %s: %m", path);
		return 0;
	}
	return 0;
}

// The directory that holds the persistent directory, as g_path_get_dirname
// gives it for the path without its trailing slashes.
char *parent_directory()
{
	char *path = g_strdup_printf("%s", core::paths::persistent_dir());
	std::size_t length = std::strlen(path);
	while (length > 1 && path[length - 1] == '/')
		--length;
	while (length > 0 && path[length - 1] != '/')
		--length;
	if (length == 0) {
		g_free(path);
		return g_strdup_printf(".");
	}
	while (length > 1 && path[length - 1] == '/')
		--length;
	path[length] = '\0';
	return path;
}

// `written`: the file the step has just put at the log's name, which the
// stream must be opened on.
int open_log_for_reading(const OwnerRights &rights, const FileId *written)
{
	const OpenedStream log = open_stream(
		core::paths::negotiation_log(), StreamMode::Read, rights.owner(), written);
	g_state.negotiation_log_file = log.stream;
	if (!log.stream) {
		log_step(LOG_ERR, "Failed to open negotiation counter file: %s", log.reason);
		return 0;
	}
	return 1;
}

// Copies a temporary log left over from an earlier run into the new one.
// Bytes copied, or -1 after a failure it has logged.
long long copy_leftover(FILE *from, FILE *to)
{
	const char *tmp = core::paths::negotiation_log_tmp();
	const PieceCopy copy = copy_pieces(from, to);
	if (copy.write_failed) {
		log_step(LOG_ERR, "Failed to write to %s: %m", tmp);
		return -1;
	}
	if (!feof(from)) {
		log_step(LOG_ERR, "Failed to read %s: %m", tmp);
		return -1;
	}
	if (copy.bytes > 0 && ops().fflush(to) == EOF) {
		log_step(LOG_ERR, "Failed to flush %s: %m", tmp);
		return -1;
	}
	return copy.bytes;
}

// A new temporary log owned by the service user, holding what a temporary
// log left over from an earlier run held. The found file is only read:
// re-owning it would give the service user whatever file it had put there.
// Whatever else is found at the name is removed by name, so that the next
// start can go on; a file it shares a name with elsewhere is left alone.
// On success `made` is the new file, synced when `sync` or when it holds
// anything.
int make_temporary_log(Owner owner, const OwnerRights &rights, bool sync, FileId &made)
{
	const char *tmp_path = core::paths::negotiation_log_tmp();
	UniqueStream leftover;
	if (rights.may_open_found_files()) {
		const OpenedStream found = open_stream(
			tmp_path, StreamMode::Read, rights.owner());
		leftover.reset(found.stream);
		if (!found.stream && found.error != ENOENT) {
			log_step(LOG_ERR, "Failed to open negotiation counter file: %s", found.reason);
			if (found.refused)
				remove_temporary_log();
			return 0;
		}
	}

	const OpenedStream created =
		open_stream(tmp_path, StreamMode::Create, rights.owner());
	UniqueStream tmp(created.stream);
	if (!tmp) {
		log_step(LOG_ERR, "Failed to open negotiation counter file: %s", created.reason);
		if (created.refused)
			remove_temporary_log();
		return 0;
	}
	if (leftover) {
		const long long copied = copy_leftover(leftover.get(), tmp.get());
		if (copied < 0) {
			remove_temporary_log();
			return 0;
		}
		// The earlier history must not be lost to a crash after the rename.
		sync = sync || copied > 0;
		leftover.reset();
	}
	// Ownership is changed on the descriptor: a name in this directory is
	// the service user's to replace.
	if (ops().fchown(created.fd, owner.uid, owner.gid) != 0) {
		log_step(LOG_ERR, "Failed to change owner for persistent log file: %m");
		remove_temporary_log();
		return 0;
	}
	if (sync && ops().fsync(created.fd) != 0) {
		log_step(LOG_ERR, "Failed to fsync %s: %m", tmp_path);
		remove_temporary_log();
		return 0;
	}
	made = created.id;
	return 1;
}

// Moves the prepared temporary log over the log, makes that durable and
// opens the stream on it.
int install_temporary_log(const OwnerRights &rights, const FileId &made)
{
	if (ops().rename(core::paths::negotiation_log_tmp(), core::paths::negotiation_log()) != 0) {
		log_step(LOG_ERR, "Failed to rename %s: %m", core::paths::negotiation_log_tmp());
		remove_temporary_log();
		return 0;
	}
	return sync_directory_logged(core::paths::persistent_dir()) && open_log_for_reading(rights, &made);
}

int refuse(const OwnerRights &rights)
{
	log_step(LOG_ERR, "Failed to open negotiation counter file: %s", rights.refusal());
	return 0;
}

// Made by the host and given to the service user; what is made inside it
// is made with that user's rights.
int create_in_new_directory(const char *user, Owner owner)
{
	if (ops().chown(core::paths::persistent_dir(), owner.uid, owner.gid) != 0) {
		log_step(LOG_ERR, "Failed to change owner for persistent directory: %m");
		return 0;
	}
	// The new directory and its owner on storage: a crash must not leave
	// a directory that a later start keeps as the host's.
	g_autofree char *parent = parent_directory();
	if (!sync_directory_logged(parent))
		return 0;

	const OwnerRights rights(core::paths::persistent_dir());
	if (rights.held() == OwnerRights::Held::Refused)
		return refuse(rights);
	FileId made;
	if (!make_temporary_log(owner, rights, true, made) || !install_temporary_log(rights, made))
		return 0;
	log_step(LOG_DEBUG, "Created persistent log '%s' for user %s", core::paths::negotiation_log(),
		 user);
	return 1;
}

// The directory's owner and mode are left as they are; an existing log is
// neither rewritten nor re-owned.
int open_in_existing_directory(Owner owner)
{
	const OwnerRights rights(core::paths::persistent_dir());
	if (!rights.may_open_found_files())
		return refuse(rights);
	const OpenedStream log = open_stream(
		core::paths::negotiation_log(), StreamMode::Read, rights.owner());
	g_state.negotiation_log_file = log.stream;
	if (log.stream)
		return 1;
	if (log.error != ENOENT) {
		// Whatever holds the log's name is never replaced here.
		log_step(LOG_ERR, "Failed to open negotiation counter file: %s", log.reason);
		return 0;
	}

	// A temporary log left over from an earlier run becomes the log.
	FileId made;
	return make_temporary_log(owner, rights, false, made) && install_temporary_log(rights, made);
}

}  // namespace

int setup_persistent(const char *user) noexcept
{
	errno = 0;
	const passwd *pw = ops().getpwnam(user);
	if (!pw) {
		log_step(LOG_ERR, "Couldn't get uid for user \"%s\": %m.", user);
		return 0;
	}
	const uid_t uid = pw->pw_uid;  // before the next lookup reuses the storage

	errno = 0;
	const group *gr = ops().getgrnam(user);
	if (!gr) {
		log_step(LOG_ERR, "Couldn't get gid for group \"%s\": %m.", user);
		return 0;
	}
	const Owner owner{uid, gr->gr_gid};

	if (ops().mkdir(core::paths::persistent_dir(), 0755) == 0)
		return create_in_new_directory(user, owner);
	if (errno != EEXIST) {
		log_step(LOG_ERR, "Failed to create negotiation counter directory: %m");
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
	bool failed = ops().fseek(log, 0, SEEK_SET) != 0;
	clearerr(log);

	// In pieces: a line may be as long as the service user makes it.
	int lines = 0;
	if (!failed) {
		const PieceCopy count = copy_pieces(log, nullptr);
		lines = count.newlines;
		if (count.last != '\n')
			++lines;  // a last line without newline
		failed = !feof(log);
	}

	if (failed) {
		log_step(LOG_ERR, "Failed to read %s: %m", core::paths::negotiation_log());
		close_negotiation_log();
		return 0;
	}
	g_state.negotiation_counter = lines;
	return 1;
}

void close_negotiation_log() noexcept
{
	if (g_state.negotiation_log_file)
		(void)ops().fclose(g_state.negotiation_log_file);
	g_state.negotiation_log_file = nullptr;
}

}  // namespace poe::history
