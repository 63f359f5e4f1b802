#include "history/store_io.h"

#include <fcntl.h>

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

FILE *open_stream(const char *path, const char *mode) noexcept
{
	int flags;
	if (std::strcmp(mode, "r") == 0)
		flags = O_RDONLY;
	else if (std::strcmp(mode, "w") == 0)
		flags = O_WRONLY | O_CREAT | O_TRUNC;
	else if (std::strcmp(mode, "a+") == 0)
		flags = O_RDWR | O_CREAT | O_APPEND;
	else {
		errno = EINVAL;
		return nullptr;
	}

	UniqueFd fd(ops().open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0666));
	if (!fd)
		return nullptr;
	FILE *stream = ops().fdopen(fd.get(), mode);
	if (!stream)
		return nullptr;
	(void)fd.release();
	return stream;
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
