#include "file_ops_double.h"

#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "history/file_ops.h"

namespace test {
namespace {

FileOpsDouble *g_double = nullptr;

const poe::history::FileOps &real()
{
	return poe::history::system_file_ops();
}

// Leaves errno alone when the call may proceed, so the real call's own errno reaches the store.
bool fail(const char *op)
{
	if (!g_double->should_fail(op))
		return false;
	errno = EIO;
	return true;
}

void record_owner(const struct stat &st, uid_t uid, gid_t gid)
{
	// Device and inode name the file, so a chown by path and an fchown by descriptor of one file
	// compare equal.
	g_double->owner_changes_.push_back({st.st_dev, st.st_ino, uid, gid});
}

passwd *fake_getpwnam(const char *name)
{
	if (fail("getpwnam"))
		return nullptr;
	if (!g_double->fake_identity_)
		return real().getpwnam(name);
	// As with the real lookup, the next call overwrites the result. The name is borrowed from the
	// caller and must outlive its use.
	static passwd pw;
	static char shell[] = "/bin/sh";
	pw = {};
	pw.pw_name = const_cast<char *>(name);
	pw.pw_uid = g_double->uid_;
	pw.pw_gid = g_double->primary_gid_;
	pw.pw_shell = shell;
	return &pw;
}

group *fake_getgrnam(const char *name)
{
	if (fail("getgrnam") || g_double->no_group_)
		return nullptr;
	if (!g_double->fake_identity_)
		return real().getgrnam(name);
	static group gr;
	gr = {};
	gr.gr_name = const_cast<char *>(name);
	gr.gr_gid = g_double->same_name_gid_;
	return &gr;
}

int fake_mkdirat(int dir, const char *name, mode_t mode)
{
	return fail("mkdirat") ? -1 : real().mkdirat(dir, name, mode);
}

int fake_fchown(int fd, uid_t uid, gid_t gid)
{
	if (fail("fchown"))
		return -1;
	struct stat st{};
	if (fstat(fd, &st) == 0)
		record_owner(st, uid, gid);
	return g_double->fake_identity_ ? 0 : real().fchown(fd, uid, gid);
}

int fake_openat(int dir, const char *name, int flags, mode_t mode)
{
	if (fail("openat"))
		return -1;
	const int fd = real().openat(dir, name, flags, mode);
	struct stat st{};
	if (fd >= 0 && !(flags & O_PATH) && fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
		g_double->opened_.push_back({st.st_dev, st.st_ino});
	return fd;
}

// Files of the test's own user stand for the store owner's.
void as_store_owner(struct stat *st)
{
	// Files of other users keep their true owner; only the caller's copy of the result is altered.
	if (g_double->fake_owner_ && st->st_uid == geteuid()) {
		st->st_uid = g_double->owner_uid_;
		st->st_gid = g_double->owner_gid_;
	}
}

int fake_fstat(int fd, struct stat *out)
{
	if (fail("fstat"))
		return -1;
	const int result = real().fstat(fd, out);
	if (result == 0)
		as_store_owner(out);
	return result;
}

ssize_t fake_readlinkat(int dir, const char *name, char *buffer, size_t size)
{
	return fail("readlinkat") ? -1 : real().readlinkat(dir, name, buffer, size);
}

int fake_fcntl(int fd, int command, int argument)
{
	return fail("fcntl") ? -1 : real().fcntl(fd, command, argument);
}

int fake_close(int fd)
{
	// Linux releases the descriptor even when close reports an error.
	const int result = real().close(fd);
	// Asked after the real close, so that errno ends as EIO whatever that call left in it.
	return fail("close") ? -1 : result;
}

FILE *fake_fdopen(int fd, const char *mode)
{
	return fail("fdopen") ? nullptr : real().fdopen(fd, mode);
}

int fake_fclose(FILE *stream)
{
	const int result = real().fclose(stream);  // the stream is gone either way
	return fail("fclose") ? EOF : result;
}

int fake_fseek(FILE *stream, long offset, int whence)
{
	return fail("fseek") ? -1 : real().fseek(stream, offset, whence);
}

char *fake_fgets(char *buffer, int size, FILE *stream)
{
	return fail("fgets") ? nullptr : real().fgets(buffer, size, stream);
}

size_t fake_fread(void *data, size_t size, size_t count, FILE *stream)
{
	return fail("fread") ? 0 : real().fread(data, size, count, stream);
}

size_t fake_fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
	// A short write: part of the data reaches the stream.
	if (fail("fwrite")) {
		// Rounds down: a count of 5 writes 2, a count of 1 writes nothing.
		const size_t part = count / 2;
		(void)real().fwrite(data, size, part, stream);
		// Set again, since the partial write may have changed errno after fail set it.
		errno = EIO;
		return part;
	}
	return real().fwrite(data, size, count, stream);
}

int fake_fputs(const char *text, FILE *stream)
{
	return fail("fputs") ? EOF : real().fputs(text, stream);
}

int fake_fflush(FILE *stream)
{
	return fail("fflush") ? EOF : real().fflush(stream);
}

int fake_fsync(int fd)
{
	return fail("fsync") ? -1 : real().fsync(fd);
}

int fake_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
	return fail("renameat") ? -1 : real().renameat(from_dir, from, to_dir, to);
}

int fake_unlinkat(int dir, const char *name, int flags)
{
	return fail("unlinkat") ? -1 : real().unlinkat(dir, name, flags);
}

time_t fake_time(time_t *out)
{
	if (fail("time"))
		return static_cast<time_t>(-1);
	if (out)
		*out = FileOpsDouble::kNow;
	return FileOpsDouble::kNow;
}

tm *fake_localtime_r(const time_t *when, tm *out)
{
	// UTC stands in for local time, so the text for kNow does not depend on the host's time zone.
	return fail("localtime_r") ? nullptr : gmtime_r(when, out);
}

// A switch that fails leaves the id as it was, as the kernel does.
template <class Id>
int fake_switch(const char *op, Id id, Id &faked, int (*system)(Id))
{
	const bool failing = fail(op);
	// The kernel reports no error here: it returns the previous id either way. The id -1 is
	// invalid and changes nothing, so passing it plays a refused switch.
	if (!g_double->fake_owner_)
		return system(failing ? static_cast<Id>(-1) : id);
	const Id before = faked;
	// With faked at 1000, a switch to 33 returns 1000 and stores 33; a following call with -1
	// returns 33 and so confirms it.
	if (!failing && id != static_cast<Id>(-1))
		faked = id;
	return static_cast<int>(before);
}

int fake_setfsuid(uid_t uid)
{
	return fake_switch("setfsuid", uid, g_double->fsuid_, real().setfsuid);
}

int fake_setfsgid(gid_t gid)
{
	return fake_switch("setfsgid", gid, g_double->fsgid_, real().setfsgid);
}

int fake_prctl(int option, unsigned long argument)
{
	return fail("prctl") ? -1 : real().prctl(option, argument);
}

constexpr poe::history::FileOps kDouble = {
	.getpwnam = fake_getpwnam,
	.getgrnam = fake_getgrnam,
	.mkdirat = fake_mkdirat,
	.fchown = fake_fchown,
	.openat = fake_openat,
	.fstat = fake_fstat,
	.readlinkat = fake_readlinkat,
	.fcntl = fake_fcntl,
	.close = fake_close,
	.fdopen = fake_fdopen,
	.fclose = fake_fclose,
	.fseek = fake_fseek,
	.fgets = fake_fgets,
	.fread = fake_fread,
	.fwrite = fake_fwrite,
	.fputs = fake_fputs,
	.fflush = fake_fflush,
	.fsync = fake_fsync,
	.renameat = fake_renameat,
	.unlinkat = fake_unlinkat,
	.time = fake_time,
	.localtime_r = fake_localtime_r,
	.setfsuid = fake_setfsuid,
	.setfsgid = fake_setfsgid,
	.prctl = fake_prctl,
};

}  // namespace

FileOpsDouble::FileOpsDouble()
{
	g_double = this;
	poe::history::set_file_ops_for_testing(&kDouble);
}

FileOpsDouble::~FileOpsDouble()
{
	// The table goes first, so that no wrapper can be reached with a null g_double.
	poe::history::set_file_ops_for_testing(nullptr);
	g_double = nullptr;
}

void FileOpsDouble::fail_nth(int n)
{
	restart();
	fail_nth_ = n;
}

void FileOpsDouble::fail_nth_of(const std::string &op, int k)
{
	restart();
	fail_nth_ = 0;
	fail_op_ = op;
	fail_op_k_ = k;
}

// Keeps fail_nth_, which then counts from here again, but disarms fail_nth_of. Faked identities
// and the fail_every list stay.
void FileOpsDouble::restart()
{
	fail_op_.clear();
	op_calls_ = 0;
	calls_ = 0;
	trace_.clear();
	failed_op_.clear();
	owner_changes_.clear();
	opened_.clear();
}

void FileOpsDouble::fake_store_owner(uid_t uid, gid_t gid)
{
	fake_owner_ = true;
	owner_uid_ = uid;
	owner_gid_ = gid;
	fsuid_ = geteuid();
	fsgid_ = getegid();
}

void FileOpsDouble::fake_identity(uid_t uid, gid_t primary_gid, gid_t same_name_gid)
{
	fake_identity_ = true;
	uid_ = uid;
	primary_gid_ = primary_gid;
	same_name_gid_ = same_name_gid;
}

bool FileOpsDouble::should_fail(const char *op)
{
	trace_.emplace_back(op);
	// Every call advances calls_ from 1, so a fail_nth_ of 0 matches none. op_calls_ advances only
	// on the chosen op: with "fsync" and 2, the first fsync passes, the second fails and the third
	// passes.
	if (++calls_ == fail_nth_ || (op == fail_op_ && ++op_calls_ == fail_op_k_)) {
		failed_op_ = op;
		return true;
	}
	// A failure from this list is not noted in failed_op_.
	return std::find(fail_every_.begin(), fail_every_.end(), op) != fail_every_.end();
}

}  // namespace test
