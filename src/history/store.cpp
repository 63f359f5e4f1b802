// Setting up the persistent store at start and counting its entries.
#include "history/store.h"

#include <cerrno>
#include <cstring>

#include <glib.h>

#include "core/paths.h"
#include "core/state.h"
#include "history/file_ops.h"
#include "history/owner_rights.h"
#include "history/store_dir.h"
#include "history/store_io.h"

namespace poe::history {
using core::g_state;

namespace {

struct Owner {
	uid_t uid;
	gid_t gid;
};

// The copy of a temporary log left over from an earlier run, made beside it
// so that the leftover stays until its copy is the log.
constexpr const char *kCopyName = "negotiation_log.new";

// The directory that holds the persistent directory, as g_path_get_dirname
// gives it for the path without its trailing slashes: for messages.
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

// One step of the set-up: the directory, held by descriptor, the rights of
// its owner, and whose found files are taken.
struct SetUpStep {
	const StoreDir &dir;
	const OwnerRights &rights;
	Owner owner;  // the service user and group
	// A log made in a new directory is forced to storage before its
	// rename, as a copy of a leftover is everywhere.
	bool new_directory;

	Owners owners() const { return {rights.owner(), owner.uid}; }
};

int refuse(const char *reason)
{
	log_step(LOG_ERR, "Failed to open negotiation counter file: %s", reason);
	return 0;
}

// Copies a temporary log left over from an earlier run into its copy.
// 0 after a failure it has logged.
int copy_leftover(FILE *from, FILE *to)
{
	const char *tmp = core::paths::negotiation_log_tmp();
	const PieceCopy copy = copy_pieces(from, to);
	if (copy.write_failed) {
		log_step(LOG_ERR, "Failed to write to %s: %m", tmp);
		return 0;
	}
	if (!feof(from)) {
		log_step(LOG_ERR, "Failed to read %s: %m", tmp);
		return 0;
	}
	if (ops().fflush(to) == EOF) {
		log_step(LOG_ERR, "Failed to flush %s: %m", tmp);
		return 0;
	}
	return 1;
}

// A new file at `name`, owned by the service user, holding what `from`
// holds (nothing when null); synced when it holds a copy or the directory
// is new. Moved over the log, the directory synced, the stream opened on
// it. A failure removes the new file.
int make_log_from(const SetUpStep &step, const char *name, FILE *from)
{
	const int dir = step.dir.fd();
	const OpenedStream created =
		open_stream(dir, name, StreamMode::Create, step.owners());
	core::UniqueFile file = owned_stream(created.stream);
	if (!file) {
		refuse(created.reason);
		if (created.refused)
			remove_logged(dir, name, Step::SetUp);
		return 0;
	}
	const auto abandon = [&] {
		file.reset();
		remove_logged(dir, name, Step::SetUp);
		return 0;
	};
	if (from && !copy_leftover(from, file.get()))
		return abandon();
	// Ownership is changed on the descriptor: a name in this directory is
	// the service user's to replace.
	if (ops().fchown(created.fd, step.owner.uid, step.owner.gid) != 0) {
		log_step(LOG_ERR, "Failed to change owner for persistent log file: %m");
		return abandon();
	}
	if ((from || step.new_directory) && ops().fsync(created.fd) != 0) {
		log_step(LOG_ERR, "Failed to fsync %s%s: %m", core::paths::persistent_dir(), name);
		return abandon();
	}
	file.reset();
	if (ops().renameat(dir, name, dir, log_name()) != 0) {
		log_step(LOG_ERR, "Failed to rename %s%s: %m", core::paths::persistent_dir(), name);
		return abandon();
	}
	if (!sync_directory(dir, core::paths::persistent_dir(), Step::SetUp))
		return 0;
	// The stream is opened on the file just moved over the log.
	const OpenedStream log = reopen_negotiation_log(dir, step.owners(), &created.id);
	return log.stream ? 1 : refuse(log.reason);
}

// The log when it is missing: a temporary log left over from an earlier run
// becomes it, or else an empty one. The found file is only read: re-owning
// it would give the service user whatever file it had put there. So its
// content is copied, the copy synced and moved over the log, and the
// directory synced; only then is the leftover removed, so that a power cut
// at any moment leaves either the leftover or the log holding the history.
// Whatever else is found at the name is removed by name, so that the next
// start can go on; a file it shares a name with elsewhere is left alone.
int make_log(const SetUpStep &step)
{
	const int dir = step.dir.fd();
	core::UniqueFile leftover = owned_stream(nullptr);
	if (step.rights.may_open_found_files()) {
		const OpenedStream found =
			open_stream(dir, tmp_name(), StreamMode::Read, step.owners());
		leftover.reset(found.stream);
		if (!found.stream && found.error != ENOENT) {
			refuse(found.reason);
			if (found.refused)
				remove_logged(dir, tmp_name(), Step::SetUp);
			return 0;
		}
	}
	if (!leftover)
		return make_log_from(step, tmp_name(), nullptr);

	if (!make_log_from(step, kCopyName, leftover.get()))
		return 0;
	leftover.reset();
	// The history is in the log, and on storage: a failure here loses
	// nothing, and the next append removes the name.
	remove_logged(dir, tmp_name(), Step::SetUp);
	return 1;
}

// Made by the host and given to the service user; what is made inside it
// is made with that user's rights.
int create_in_new_directory(const char *user, Owner owner, StoreDir &dir)
{
	if (!dir.open_made()) {
		log_step(LOG_ERR, "Failed to change owner for persistent directory: %s", dir.reason());
		return 0;
	}
	// The owner as the descriptor shows it after the change is the one
	// whose rights the step takes.
	if (ops().fchown(dir.fd(), owner.uid, owner.gid) != 0 || !dir.refresh()) {
		log_step(LOG_ERR, "Failed to change owner for persistent directory: %m");
		return 0;
	}
	// The new directory and its owner on storage: a crash must not leave
	// a directory that a later start keeps as the host's.
	g_autofree char *parent = parent_directory();
	if (!sync_directory(dir.parent_fd(), parent, Step::SetUp))
		return 0;

	const OwnerRights rights(dir.st());
	if (rights.held() == OwnerRights::Held::Refused)
		return refuse(rights.refusal());
	if (!make_log({dir, rights, owner, true}))
		return 0;
	log_step(LOG_DEBUG, "Created persistent log '%s' for user %s", core::paths::negotiation_log(),
		 user);
	return 1;
}

// The directory's owner and mode are left as they are; an existing log is
// neither rewritten nor re-owned.
int open_in_existing_directory(Owner owner, const StoreDir &dir)
{
	const OwnerRights rights(dir.st());
	if (!rights.may_open_found_files())
		return refuse(rights.refusal());
	const SetUpStep step{dir, rights, owner, false};
	const OpenedStream log = reopen_negotiation_log(dir.fd(), step.owners(), nullptr);
	if (log.stream)
		return 1;
	// Whatever holds the log's name is never replaced here.
	if (log.error != ENOENT)
		return refuse(log.reason);
	return make_log(step);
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

	// The path is resolved once: the directory is made in the parent found,
	// and opened from it.
	StoreDir dir;
	if (!dir.open_parent(core::paths::persistent_dir())) {
		log_step(LOG_ERR, "Failed to create negotiation counter directory: %s", dir.reason());
		return 0;
	}
	if (ops().mkdirat(dir.fd(), dir.last(), 0755) == 0)
		return create_in_new_directory(user, owner, dir);
	if (errno != EEXIST) {
		log_step(LOG_ERR, "Failed to create negotiation counter directory: %m");
		return 0;
	}
	if (!dir.open_last())
		return refuse(dir.reason());
	return open_in_existing_directory(owner, dir);
}

int read_negotiation_counter() noexcept
{
	FILE *log = g_state.history.negotiation_log_file;
	if (!log)
		return 0;

	// A failed rewind would count from wherever the stream stands.
	bool failed = ops().fseek(log, 0, SEEK_SET) != 0;
	clearerr(log);

	// In pieces: a line may be as long as the service user makes it.
	long long lines = 0;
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
	g_state.history.negotiation_counter = counter_of(lines);
	return 1;
}

void close_negotiation_log() noexcept
{
	core::close_stream(&g_state.history.negotiation_log_file, ops().fclose);
}

OpenedStream reopen_negotiation_log(int dir, Owners owners, const FileId *expected) noexcept
{
	close_negotiation_log();
	const OpenedStream log = open_stream(dir, log_name(), StreamMode::Read, owners, expected);
	g_state.history.negotiation_log_file = log.stream;
	return log;
}

}  // namespace poe::history
