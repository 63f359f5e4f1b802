// Owned handles and the opening and syncing that the store and the append
// share. Everything here goes through the file-operations table.
#pragma once

#include <cstdio>
#include <cstdlib>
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

// getline's buffer, released with free().
struct LineBuffer {
	char *data = nullptr;
	size_t capacity = 0;
	LineBuffer() = default;
	~LineBuffer() { std::free(data); }
	LineBuffer(const LineBuffer &) = delete;
	LineBuffer &operator=(const LineBuffer &) = delete;
};

// fopen(path, mode) for the modes "r", "w" and "a+", with the same flags and
// creation mode, except that it refuses to follow a symbolic link in the
// last component and that the descriptor is not inherited: the directory
// belongs to the service user, who must not be able to point the plugin at
// a file elsewhere. Null with errno set on failure.
FILE *open_stream(const char *path, const char *mode) noexcept;

// Syncs a directory so that a rename inside it is on storage.
enum class DirSync { ok, open_failed, sync_failed };
DirSync sync_directory(const char *path) noexcept;

}  // namespace poe::history
