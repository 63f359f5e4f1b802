#include "history/store_dir.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "history/file_ops.h"

namespace poe::history {
namespace {

// As the kernel's own bound on the links of one lookup.
constexpr int kMaxLinks = 40;

// The rule of CHASE_SAFE: what root owns may lead anywhere; what anyone
// else owns may lead only to what the same account owns.
bool unsafe(const struct stat &from, const struct stat &to)
{
	// Uid 0 to 1000 passes and 1000 to 1000 passes; 1000 to 0 is refused.
	return from.st_uid != 0 && from.st_uid != to.st_uid;
}

bool copy_text(char *to, std::size_t size, const char *from)
{
	const std::size_t length = std::strlen(from);
	if (length >= size) {
		errno = ENAMETOOLONG;
		return false;
	}
	std::memcpy(to, from, length + 1);
	return true;
}

// `walked` + "/" + name, as a path for messages.
bool join(char (&out)[PATH_MAX], const char *walked, const char *name)
{
	const int length = std::snprintf(out, sizeof out, "%s/%s", walked, name);
	// snprintf returns the length it needed, so a result equal to the size already means a cut
	// text.
	if (length < 0 || static_cast<std::size_t>(length) >= sizeof out) {
		errno = ENAMETOOLONG;
		return false;
	}
	return true;
}

const char *shown(const char *walked)
{
	// An empty text stands for the root, so that join() gives "/name" and not "//name".
	return walked[0] ? walked : "/";
}

}  // namespace

bool StoreDir::fail() noexcept
{
	reason_ = std::strerror(errno);
	return false;
}

bool StoreDir::judge(const struct stat &from, const struct stat &to, const char *to_name) noexcept
{
	if (!unsafe(from, to))
		return true;
	std::snprintf(refusal_, sizeof refusal_,
		      "unsafe path %s: %s, owned by uid %u, leads to %s, owned by uid %u", path_,
		      shown(previous_name_), static_cast<unsigned>(from.st_uid), shown(to_name),
		      static_cast<unsigned>(to.st_uid));
	reason_ = refusal_;
	refused_ = true;
	errno = 0;
	return false;
}

bool StoreDir::begin(const char *path) noexcept
{
	// Kept as a pointer, not copied: judge() prints it, so the caller's string must outlive a
	// later open_last() or open_made().
	path_ = path;
	refused_ = false;
	reason_ = nullptr;
	// Zeroed only here: open_last() goes on with the count of open_parent(), and the 41st link of
	// both together fails.
	links_ = 0;
	fd_.reset();
	parent_.reset();
	if (!copy_text(todo_, sizeof todo_, path))
		return fail();
	const bool absolute = path[0] == '/';
	at_.reset(ops().openat(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
	if (!at_ || ops().fstat(at_.get(), &at_st_) != 0)
		return fail();
	previous_st_ = at_st_;
	walked_[0] = '\0';
	if (!absolute)
		(void)copy_text(walked_, sizeof walked_, ".");
	(void)copy_text(previous_name_, sizeof previous_name_, walked_);
	return true;
}

bool StoreDir::follow(int link, const struct stat &link_st, const char *link_name) noexcept
{
	if (++links_ > kMaxLinks) {
		errno = ELOOP;
		return fail();
	}
	char target[PATH_MAX];
	// The empty name reads the link that the descriptor holds, so the link judged is the link
	// read.
	const ssize_t length = ops().readlinkat(link, "", target, sizeof target);
	if (length < 0)
		return fail();
	// readlinkat cuts a long target silently and adds no terminator; a full buffer therefore
	// counts as too long.
	if (length == 0 || static_cast<std::size_t>(length) >= sizeof target) {
		errno = length == 0 ? ENOENT : ENAMETOOLONG;
		return fail();
	}
	target[length] = '\0';
	previous_st_ = link_st;
	(void)copy_text(previous_name_, sizeof previous_name_, link_name);

	// The target, then what was left after the link.
	char todo[PATH_MAX];
	// Target "../srv/x" with "log" left gives "../srv/x/log"; with nothing left it ends in a
	// slash, which walk() skips.
	const int joined = std::snprintf(todo, sizeof todo, "%s/%s", target, todo_);
	if (joined < 0 || static_cast<std::size_t>(joined) >= sizeof todo) {
		errno = ENAMETOOLONG;
		return fail();
	}
	std::memcpy(todo_, todo, static_cast<std::size_t>(joined) + 1);

	// A relative target starts from the directory holding the link, where at_ still stands;
	// previous_st_ is now the link's, so its owner is judged against the next step.
	if (target[0] != '/')
		return true;
	// An absolute target starts again at the root, itself a step.
	UniqueFd root(ops().openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
	struct stat root_st;
	if (!root || ops().fstat(root.get(), &root_st) != 0)
		return fail();
	if (!judge(previous_st_, root_st, ""))
		return false;
	at_.reset(root.release());
	at_st_ = root_st;
	previous_st_ = root_st;
	walked_[0] = '\0';
	previous_name_[0] = '\0';
	return true;
}

bool StoreDir::step(const char *name, bool final) noexcept
{
	// previous_st_ stays as it is, so a link to "./x" is still judged against x.
	if (std::strcmp(name, ".") == 0)
		return true;
	const bool up = std::strcmp(name, "..") == 0;
	// The directory the walk ends in is opened readable at once, which
	// spares opening it again; what turns out not to be a directory (a
	// link) is opened as any other step.
	bool readable = final && !up;
	UniqueFd next(readable ? ops().openat(at_.get(), name,
					      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0)
			       : -1);
	if (readable && !next) {
		if (errno != ELOOP && errno != ENOTDIR)
			return fail();
		readable = false;
	}
	if (!readable)
		next.reset(ops().openat(at_.get(), name,
					O_PATH | O_NOFOLLOW | O_CLOEXEC | (up ? O_DIRECTORY : 0), 0));
	struct stat st;
	if (!next || ops().fstat(next.get(), &st) != 0)
		return fail();
	char next_name[PATH_MAX];
	if (up) {
		(void)copy_text(next_name, sizeof next_name, walked_);
		if (char *slash = std::strrchr(next_name, '/'))
			*slash = '\0';
	} else if (!join(next_name, walked_, name)) {
		return fail();
	}
	// Judged before a link is read or at_ moves. ".." is no exception: from a directory of uid
	// 1000 up to one of uid 0 is refused.
	if (!judge(previous_st_, st, next_name))
		return false;
	if (S_ISLNK(st.st_mode))
		return follow(next.get(), st, next_name);
	// O_PATH without O_DIRECTORY opens a file of whatever type, so the type is checked here.
	if (!S_ISDIR(st.st_mode)) {
		errno = ENOTDIR;
		return fail();
	}
	at_.reset(next.release());
	opened_ = readable;
	at_st_ = st;
	previous_st_ = st;
	(void)copy_text(walked_, sizeof walked_, next_name);
	(void)copy_text(previous_name_, sizeof previous_name_, next_name);
	return true;
}

namespace {

// Whether `path` holds exactly one component.
bool one_component(const char *path)
{
	// "x" and "x//" hold one component; "x/y" and "" do not.
	while (*path == '/')
		++path;
	if (!*path)
		return false;
	while (*path && *path != '/')
		++path;
	while (*path == '/')
		++path;
	return !*path;
}

}  // namespace

bool StoreDir::walk(bool keep_last) noexcept
{
	opened_ = false;
	for (;;) {
		const char *first = todo_;
		while (*first == '/')
			++first;
		if (!*first)
			break;
		const char *end = std::strchr(first, '/');
		if (!end)
			end = first + std::strlen(first);
		const std::size_t length = static_cast<std::size_t>(end - first);
		char name[NAME_MAX + 1];
		if (length > NAME_MAX) {
			errno = ENAMETOOLONG;
			return fail();
		}
		std::memcpy(name, first, length);
		name[length] = '\0';
		const char *rest = end;
		while (*rest == '/')
			++rest;
		std::memmove(todo_, rest, std::strlen(rest) + 1);
		if (keep_last && !todo_[0]) {
			std::memcpy(last_, name, length + 1);
			return true;
		}
		// The last step of this walk, unless a link leads further.
		const bool final = keep_last ? one_component(todo_) : !todo_[0];
		if (!step(name, final))
			return false;
	}
	if (keep_last)
		last_[0] = '\0';
	return true;
}

bool StoreDir::reopen() noexcept
{
	// An O_PATH descriptor cannot be read or synced; "." opened from it is the same directory,
	// whatever its name now leads to. at_ stays open for open_last().
	fd_.reset(ops().openat(at_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
	if (!fd_ || ops().fstat(fd_.get(), &st_) != 0) {
		const int error = errno;
		fd_.reset();
		errno = error;
		return fail();
	}
	return true;
}

bool StoreDir::finish() noexcept
{
	if (!opened_)
		return reopen();
	// This leaves at_ empty, which is why open_last() may have to take the descriptor back from
	// fd_.
	fd_.reset(at_.release());
	st_ = at_st_;
	return true;
}

bool StoreDir::open(const char *path) noexcept
{
	return begin(path) && walk(false) && finish();
}

bool StoreDir::open_parent(const char *path) noexcept
{
	return begin(path) && walk(true) && finish();
}

bool StoreDir::open_last() noexcept
{
	if (!copy_text(todo_, sizeof todo_, last_))
		return fail();
	// The walk goes on from the parent, which the descriptor may hold.
	if (!at_)
		at_.reset(fd_.release());
	return walk(false) && finish();
}

bool StoreDir::refresh() noexcept
{
	return ops().fstat(fd_.get(), &st_) == 0;
}

bool StoreDir::open_made() noexcept
{
	// The name may have been replaced since it was made, so what is found is judged against the
	// parent like a step of the walk.
	UniqueFd made(ops().openat(fd_.get(), last_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
	struct stat st;
	if (!made || ops().fstat(made.get(), &st) != 0)
		return fail();
	char name[PATH_MAX];
	if (!join(name, walked_, last_))
		return fail();
	if (!judge(previous_st_, st, name))
		return false;
	// The parent moves out first: resetting fd_ before that would close it. Until here a failure
	// leaves fd() on the parent.
	parent_.reset(fd_.release());
	fd_.reset(made.release());
	st_ = st;
	return true;
}

}  // namespace poe::history
