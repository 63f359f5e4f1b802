#include "history/store_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "history/file_ops.h"

namespace poe::history {

void StreamCloser::operator()(FILE *stream) const noexcept
{
	const int saved = errno;
	(void)ops().fclose(stream);  // released even when it fails
	errno = saved;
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

int count_newlines(const char *data, std::size_t size) noexcept
{
	int lines = 0;
	const char *end = data + size;
	for (const char *at = data;
	     (at = static_cast<const char *>(std::memchr(at, '\n', end - at))); ++at)
		++lines;
	return lines;
}

namespace {

constexpr const char *kNotRegular = "not a regular file";
constexpr const char *kOtherLinks = "has other links";

OpenedStream failed()
{
	return {nullptr, false, std::strerror(errno), errno};
}

OpenedStream refused(const char *reason)
{
	return {nullptr, true, reason, 0};
}

}  // namespace

OpenedStream open_stream(const char *path, const char *mode) noexcept
{
	int flags;
	bool truncate = false;
	if (std::strcmp(mode, "r") == 0)
		flags = O_RDONLY;
	else if (std::strcmp(mode, "w") == 0) {
		flags = O_WRONLY | O_CREAT;
		truncate = true;  // only once the file is known to be ours
	} else if (std::strcmp(mode, "a+") == 0)
		flags = O_RDWR | O_CREAT | O_APPEND;
	else {
		errno = EINVAL;
		return failed();
	}

	// O_NONBLOCK: an open of a FIFO must not wait for its other end.
	UniqueFd fd(ops().open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
	if (!fd) {
		// A symbolic link (O_NOFOLLOW), a directory opened for writing,
		// a FIFO without a reader, a device node without a device.
		if (errno == ELOOP || errno == EISDIR || errno == ENXIO)
			return refused(kNotRegular);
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
	// An empty file has nothing to lose, and truncating it costs a journal
	// write on every append.
	if (truncate && st.st_size > 0 && ops().ftruncate(fd.get(), 0) != 0)
		return failed();
	// F_SETFL keeps the access mode; O_APPEND stays for "a+".
	if (ops().fcntl(fd.get(), F_SETFL, flags & O_APPEND) != 0)
		return failed();
	FILE *stream = ops().fdopen(fd.get(), mode);
	if (!stream)
		return failed();
	(void)fd.release();
	return {stream, false, nullptr, 0};
}

DirSync sync_directory(const char *path) noexcept
{
	UniqueFd dir(ops().open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
	if (!dir)
		return DirSync::open_failed;
	if (ops().fsync(dir.get()) != 0)
		return DirSync::sync_failed;
	return DirSync::ok;
}

}  // namespace poe::history
