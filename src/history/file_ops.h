// The store's contact with the system: every call whose failure the history
// must survive goes through this table, so that tests can make any one of
// them fail. Only the static library of the unit tests, built with
// POE_FILE_OPS_OVERRIDE, can swap the table; in a plugin build ops() is the
// system's calls, which the compiler makes direct calls.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace poe::history {

struct FileOps {
	passwd *(*getpwnam)(const char *name);
	group *(*getgrnam)(const char *name);
	// Every file call is relative to a directory descriptor: the store's
	// directory is resolved once per step, and each name is looked up in
	// the directory judged then.
	int (*mkdirat)(int dir, const char *name, mode_t mode);
	int (*fchown)(int fd, uid_t uid, gid_t gid);
	int (*openat)(int dir, const char *name, int flags, mode_t mode);
	int (*fstat)(int fd, struct stat *out);
	ssize_t (*readlinkat)(int dir, const char *name, char *buffer, size_t size);
	int (*fcntl)(int fd, int command, int argument);
	int (*close)(int fd);
	FILE *(*fdopen)(int fd, const char *mode);
	int (*fclose)(FILE *stream);
	int (*fseek)(FILE *stream, long offset, int whence);
	char *(*fgets)(char *buffer, int size, FILE *stream);
	size_t (*fread)(void *data, size_t size, size_t count, FILE *stream);
	size_t (*fwrite)(const void *data, size_t size, size_t count, FILE *stream);
	int (*fputs)(const char *text, FILE *stream);
	int (*fflush)(FILE *stream);
	int (*fsync)(int fd);
	int (*renameat)(int from_dir, const char *from, int to_dir, const char *to);
	int (*unlinkat)(int dir, const char *name, int flags);
	time_t (*time)(time_t *out);
	tm *(*localtime_r)(const time_t *when, tm *out);
	// The thread's file-system identity; each returns the previous id,
	// and (uid_t)-1 / (gid_t)-1 only reads it.
	int (*setfsuid)(uid_t uid);
	int (*setfsgid)(gid_t gid);
	int (*prctl)(int option, unsigned long argument);
};

namespace detail {

// openat(2), fcntl(2) and prctl(2) are variadic; the table wants fixed
// signatures, and the store only ever passes fcntl an int and prctl one
// argument.
inline int system_openat(int dir, const char *name, int flags, mode_t mode)
{
	return ::openat(dir, name, flags, mode);
}

inline int system_prctl(int option, unsigned long argument)
{
	return ::prctl(option, argument, 0UL, 0UL, 0UL);
}

// On fwrite, which the copies link anyway: one import fewer.
inline int system_fputs(const char *text, FILE *stream)
{
	const std::size_t length = std::strlen(text);
	return ::fwrite(text, 1, length, stream) == length ? 0 : EOF;
}

inline int system_fcntl(int fd, int command, int argument)
{
	return ::fcntl(fd, command, argument);
}

inline constexpr FileOps kSystem = {
	.getpwnam = ::getpwnam,
	.getgrnam = ::getgrnam,
	.mkdirat = ::mkdirat,
	.fchown = ::fchown,
	.openat = system_openat,
	.fstat = ::fstat,
	.readlinkat = ::readlinkat,
	.fcntl = system_fcntl,
	.close = ::close,
	.fdopen = ::fdopen,
	.fclose = ::fclose,
	.fseek = ::fseek,
	.fgets = ::fgets,
	.fread = ::fread,
	.fwrite = ::fwrite,
	.fputs = system_fputs,
	.fflush = ::fflush,
	.fsync = ::fsync,
	.renameat = ::renameat,
	.unlinkat = ::unlinkat,
	.time = ::time,
	.localtime_r = ::localtime_r,
	.setfsuid = ::setfsuid,
	.setfsgid = ::setfsgid,
	.prctl = system_prctl,
};

}  // namespace detail

// The system's own calls.
constexpr const FileOps &system_file_ops() noexcept
{
	return detail::kSystem;
}

#ifdef POE_FILE_OPS_OVERRIDE

// The table in use.
const FileOps &ops() noexcept;

// Route the store through `table` (which must outlive its use); null
// restores the system's calls.
void set_file_ops_for_testing(const FileOps *table) noexcept;

#else

constexpr const FileOps &ops() noexcept
{
	return detail::kSystem;
}

#endif

}  // namespace poe::history
