// The store's directory, opened once for a step: every later call of the
// step is relative to this descriptor, so that no name along the path can be
// swapped between two calls.
//
// The path is resolved one component at a time, without letting the kernel
// follow a symbolic link, the way systemd's chase() does with CHASE_SAFE: a
// step from a directory or link whose owner is not root to one of another
// owner is refused. So a root-owned link into a data partition is followed,
// and so is a path into a directory of the service user's, but no link or
// directory the service user controls can point a root host at a directory
// the service user could not write itself.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include "history/store_io.h"

namespace poe::history {

class StoreDir {
public:
	StoreDir() = default;
	StoreDir(const StoreDir &) = delete;
	StoreDir &operator=(const StoreDir &) = delete;

	// Resolves the whole of `path` to a directory. false on failure,
	// with reason() for the log.
	bool open(const char *path) noexcept;
	// Resolves all of `path` but its last component, which last() then
	// names; fd() is then that parent directory.
	bool open_parent(const char *path) noexcept;
	// After open_parent: goes on through the last component, as open()
	// would have. fd() is then the directory itself.
	bool open_last() noexcept;

	// Readable, for the *at calls and for fsync; -1 when not open.
	int fd() const noexcept { return fd_.get(); }
	// The directory as its descriptor shows it.
	const struct stat &st() const noexcept { return st_; }
	// On failure: the system's text for the error, or why a step of the
	// path is refused (naming the path). errno holds the error, 0 when
	// refused.
	const char *reason() const noexcept { return reason_; }
	bool refused() const noexcept { return refused_; }
	const char *last() const noexcept { return last_; }
	// Reads st() again, after a change made on the descriptor. false on
	// failure, with errno.
	bool refresh() noexcept;
	// After open_parent and the making of last() in fd(): opens it without
	// following a link, as fd(); the parent stays open as parent_fd().
	bool open_made() noexcept;
	int parent_fd() const noexcept { return parent_.get(); }

private:
	bool begin(const char *path) noexcept;
	bool walk(bool keep_last) noexcept;
	bool step(const char *name, bool final) noexcept;
	bool follow(int link, const struct stat &link_st, const char *link_name) noexcept;
	bool judge(const struct stat &from, const struct stat &to, const char *to_name) noexcept;
	bool reopen() noexcept;
	bool finish() noexcept;
	bool fail() noexcept;

	const char *path_ = nullptr;
	UniqueFd at_{-1};            // the directory the walk stands in (O_PATH, or readable)
	struct stat at_st_{};
	struct stat previous_st_{};  // what was stepped through last: a directory or a link
	char previous_name_[PATH_MAX] = {};
	char walked_[PATH_MAX] = {};  // where the walk stands, for messages
	char todo_[PATH_MAX] = {};    // what is left to resolve
	char last_[NAME_MAX + 1] = {};
	int links_ = 0;
	bool opened_ = false;  // at_ is readable: the walk's last step opened it so
	UniqueFd fd_{-1};
	UniqueFd parent_{-1};
	struct stat st_{};
	const char *reason_ = nullptr;
	bool refused_ = false;
	char refusal_[3 * PATH_MAX] = {};
};

}  // namespace poe::history
