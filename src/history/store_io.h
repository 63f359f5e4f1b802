// Owned handles and the opening and syncing that the store and the append
// share. Everything here goes through the file-operations table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace poe::history {

// Closing keeps errno, so that a failure can still be reported after the
// handle that failed has been released.
struct StreamCloser {
	void operator()(FILE *stream) const noexcept;
};
using UniqueStream = std::unique_ptr<FILE, StreamCloser>;

class UniqueFd {
public:
	explicit UniqueFd(int fd) noexcept : fd_(fd) {}
	~UniqueFd() { reset(); }
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;

	int get() const noexcept { return fd_; }
	explicit operator bool() const noexcept { return fd_ >= 0; }
	void reset() noexcept;
	// Gives up ownership without closing.
	int release() noexcept
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_;
};

// Bytes read at a time where the log is read without regard to lines: the
// log is the service user's to fill, so no read may grow with it.
constexpr std::size_t kReadPiece = 4096;

// The newline characters in data[0, size).
int count_newlines(const char *data, std::size_t size) noexcept;

// fopen(path, mode) for the modes "r", "w" and "a+", with the same creation
// mode and the same effect on a regular file of its own. The directory
// belongs to the service user, who can put anything at a name in it: a
// symbolic link, a hard link to a file elsewhere, a FIFO, a directory or a
// device node. Only a regular file with exactly one link is taken, and this
// is checked on the descriptor before anything is truncated, written, read
// or re-owned; the open neither follows a link nor waits for a FIFO's peer,
// and the descriptor is not inherited.
struct OpenedStream {
	FILE *stream = nullptr;        // null on failure
	bool refused = false;          // the name holds something that is not ours
	const char *reason = nullptr;  // on failure, the text for the log
	int error = 0;                 // on failure, errno (0 when refused)
};
OpenedStream open_stream(const char *path, const char *mode) noexcept;

// Syncs a directory so that a rename inside it is on storage.
enum class DirSync { ok, open_failed, sync_failed };
DirSync sync_directory(const char *path) noexcept;

}  // namespace poe::history
