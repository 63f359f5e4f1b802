#include "history/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace poe::history {
namespace {

// open(2) is variadic; the table wants a fixed signature.
int system_open(const char *path, int flags, mode_t mode)
{
	return ::open(path, flags, mode);
}

// So is fcntl(2); the store only ever passes it an int.
int system_fcntl(int fd, int command, int argument)
{
	return ::fcntl(fd, command, argument);
}

constexpr FileOps kSystem = {
	.getpwnam = ::getpwnam,
	.getgrnam = ::getgrnam,
	.mkdir = ::mkdir,
	.chown = ::chown,
	.fchown = ::fchown,
	.open = system_open,
	.fstat = ::fstat,
	.ftruncate = ::ftruncate,
	.fcntl = system_fcntl,
	.close = ::close,
	.fdopen = ::fdopen,
	.fclose = ::fclose,
	.fseek = ::fseek,
	.fgets = ::fgets,
	.fread = ::fread,
	.fwrite = ::fwrite,
	.fputs = ::fputs,
	.fflush = ::fflush,
	.fsync = ::fsync,
	.rename = ::rename,
	.unlink = ::unlink,
	.time = ::time,
	.localtime_r = ::localtime_r,
};

constinit const FileOps *g_ops = &kSystem;

}  // namespace

const FileOps &ops() noexcept
{
	return *g_ops;
}

const FileOps &system_file_ops() noexcept
{
	return kSystem;
}

void set_file_ops_for_testing(const FileOps *table) noexcept
{
	g_ops = table ? table : &kSystem;
}

}  // namespace poe::history
