#include "history/store_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/paths.h"
#include "history/file_ops.h"
#include "history/owner_rights.h"

namespace poe::history {

core::UniqueFile owned_stream(FILE *stream) noexcept
{
	return core::UniqueFile(stream, core::FileCloser{ops().fclose});
}

void UniqueFd::reset() noexcept
{
	if (fd_ < 0)
		return;
	const int saved = errno;
	(void)ops().close(fd_);
	fd_ = -1;
	errno = saved;
}

long long count_newlines(const char *data, std::size_t size) noexcept
{
	return static_cast<long long>(std::count(data, data + size, '\n'));
}

const char *base_name(const char *path) noexcept
{
	const char *slash = std::strrchr(path, '/');
	return slash ? slash + 1 : path;
}

const char *log_name() noexcept
{
	return base_name(core::paths::negotiation_log());
}

const char *tmp_name() noexcept
{
	return base_name(core::paths::negotiation_log_tmp());
}

PieceCopy copy_pieces(FILE *from, FILE *to) noexcept
{
	PieceCopy copy;
	char piece[kReadPiece];
	std::size_t read;
	do {
		read = ops().fread(piece, 1, sizeof piece, from);
		if (read > 0 && to && ops().fwrite(piece, 1, read, to) != read) {
			copy.write_failed = true;
			break;
		}
		copy.bytes += static_cast<long long>(read);
		copy.newlines += count_newlines(piece, read);
		if (read > 0)
			copy.last = piece[read - 1];
	} while (read == sizeof piece);
	return copy;
}

namespace {

constexpr const char *kNotRegular = "not a regular file";
constexpr const char *kOtherLinks = "has other links";
constexpr const char *kNotReadable =
	"not readable by the directory's owner; give it to the service user";
constexpr const char *kNotOwners =
	"neither the directory owner's nor readable by all; give it to the service user";
constexpr const char *kNotWritten = "not the file just written";

OpenedStream failed()
{
	return {nullptr, false, std::strerror(errno), errno, {}};
}

OpenedStream refused(const char *reason)
{
	return {nullptr, true, reason, 0, {}};
}

OpenedStream as_stream(UniqueFd &fd, const char *mode, FileId id)
{
	FILE *stream = ops().fdopen(fd.get(), mode);
	if (!stream)
		return failed();
	return {stream, false, nullptr, 0, id, fd.release()};  // the stream's now
}

OpenedStream open_found(int dir, const char *name, Owners owners, const FileId *expected)
{
	// O_NONBLOCK: an open of a FIFO must not wait for its other end.
	UniqueFd fd(ops().openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0));
	if (!fd) {
		// A symbolic link (O_NOFOLLOW), a device node without a device.
		if (errno == ELOOP || errno == ENXIO)
			return refused(kNotRegular);
		// With the owner's rights: a file its owner could not read.
		if (errno == EACCES)
			return refused(kNotReadable);
		return failed();
	}
	struct stat st;
	if (ops().fstat(fd.get(), &st) != 0)
		return failed();
	if (!S_ISREG(st.st_mode))
		return refused(kNotRegular);
	// Another name for the file may be anywhere on the file system.
	if (st.st_nlink != 1)
		return refused(kOtherLinks);
	const FileId id{st.st_dev, st.st_ino};
	if (expected) {
		if (id != *expected)
			return refused(kNotWritten);
	} else if (st.st_uid != owners.directory && st.st_uid != owners.service &&
		   !(st.st_mode & S_IROTH)) {
		// The rights the host keeps beyond the owner's (its
		// supplementary groups, a capability) must not let another's
		// file into the log.
		return refused(kNotOwners);
	}
	if (ops().fcntl(fd.get(), F_SETFL, 0) != 0)
		return failed();
	return as_stream(fd, "r", id);
}

OpenedStream create_new(int dir, const char *name)
{
	// unlink removes a name and never the file it shares; a directory
	// cannot be removed so.
	if (ops().unlinkat(dir, name, 0) != 0 && errno != ENOENT)
		return errno == EISDIR ? refused(kNotRegular) : failed();
	// Whatever was put at the name since is left alone: EEXIST.
	UniqueFd fd(ops().openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
				 0666));
	if (!fd)
		return failed();
	struct stat st;
	if (ops().fstat(fd.get(), &st) != 0)
		return failed();
	return as_stream(fd, "w", {st.st_dev, st.st_ino});
}

}  // namespace

void remove_logged(int dir, const char *name, Step step) noexcept
{
	if (ops().unlinkat(dir, name, 0) == 0)
		return;
	const char *in = core::paths::persistent_dir();
	if (step == Step::Append)
		log_step(LOG_ERR, "Failed to remove file: %s%s", in, name);
	else
		log_step(LOG_ERR, "Failed to remove %s%s: %m", in, name);
}

bool sync_directory(int dir, const char *path, Step step) noexcept
{
	if (ops().fsync(dir) == 0)
		return true;
	if (step == Step::Append)
		log_step(LOG_ERR, "Failed to sync directory %s", path);
	else
		log_step(LOG_ERR, "Failed to sync directory %s: %m", path);
	return false;
}

OpenedStream open_stream(int dir, const char *name, StreamMode mode, Owners owners,
			 const FileId *expected) noexcept
{
	switch (mode) {
	case StreamMode::Read:
		return open_found(dir, name, owners, expected);
	case StreamMode::Create:
		return create_new(dir, name);
	}
	errno = EINVAL;
	return failed();
}

}  // namespace poe::history
