// Owned handles and the opening, removing and syncing that the store and the
// append share. Everything here goes through the file-operations table.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "core/stream.h"

namespace poe::history {

// `stream` (or none), owned, and closed through the table.
core::UniqueFile owned_stream(FILE *stream) noexcept;

// Closing keeps errno, so that a failure can still be reported after the
// handle that failed has been released.
class UniqueFd {
public:
	explicit UniqueFd(int fd) noexcept : fd_(fd) {}
	~UniqueFd() { reset(); }
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;

	int get() const noexcept { return fd_; }
	explicit operator bool() const noexcept { return fd_ >= 0; }
	void reset() noexcept;
	// Closes the descriptor held, and holds `fd`.
	void reset(int fd) noexcept
	{
		reset();
		fd_ = fd;
	}
	// Gives up ownership without closing.
	[[nodiscard]] int release() noexcept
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
long long count_newlines(const char *data, std::size_t size) noexcept;

// What a copy in pieces saw. A copy ends at a short read, which is the end
// of `from` or a read error: feof(from) tells which. 64-bit counts: the log
// is the service user's to grow past any int.
struct PieceCopy {
	long long bytes = 0;  // read from `from`
	long long newlines = 0;
	char last = '\n';     // the last byte read, '\n' when none
	bool write_failed = false;
};

// Reads `from` to its end in kReadPiece pieces, writing each piece to `to`
// unless it is null; stops at the first failed write.
PieceCopy copy_pieces(FILE *from, FILE *to) noexcept;

// The file a name held when it was opened.
struct FileId {
	dev_t dev = 0;
	ino_t ino = 0;
	bool operator==(const FileId &) const = default;
};

enum class StreamMode {
	Read,    // a file found in the store, as fopen "r"
	Create,  // a new file at the name, whatever held it, as fopen "w"
};

// The last component of a path: the name of a store file in its directory.
const char *base_name(const char *path) noexcept;
// The names of the log and of the temporary log in the store's directory.
const char *log_name() noexcept;
const char *tmp_name() noexcept;

// Whose found files are taken: those of the directory's owner and, in a
// directory the host owns, those of the service user, to whom the set-up
// gives the log it makes. Files of anyone else are taken only when everyone
// may read them.
struct Owners {
	uid_t directory;
	uid_t service;
};

// The directory belongs to the service user, who can put anything at a
// name in it: a symbolic link, a hard link to a file elsewhere, a FIFO, a
// directory or a device node, and can swap it between the open and any
// check. So a found file is opened without following a link or waiting for
// a FIFO's peer, and then taken only when it is a regular file with exactly
// one link that `owner` (the directory's owner) owns or everyone may read:
// no other file's content may reach the log, which everyone can read.
// Create never opens what it finds: it removes the name and makes a new
// file (O_EXCL), so that nothing found is truncated, written or re-owned.
// With `expected`, the file opened must be that one. Descriptors are not
// inherited; files are created with mode 0666 less the umask.
struct OpenedStream {
	FILE *stream = nullptr;        // null on failure
	bool refused = false;          // the name holds something that is not ours
	const char *reason = nullptr;  // on failure, the text for the log
	int error = 0;                 // on failure, errno (0 when refused)
	FileId id;                     // on success, the file opened
	int fd = -1;                   // on success, the stream's descriptor
};
OpenedStream open_stream(int dir, const char *name, StreamMode mode, Owners owners,
			 const FileId *expected = nullptr) noexcept;

// The set-up and the append report the same failures in words of their own.
enum class Step { SetUp, Append };

// Removes `name` from the store's directory `dir`; a failure is logged, and
// the step goes on with the outcome it had.
void remove_logged(int dir, const char *name, Step step) noexcept;

// Forces the directory `dir` to storage, so that what was renamed in it
// stays renamed; `path` names it in the message. false after a failure it
// has logged.
bool sync_directory(int dir, const char *path, Step step) noexcept;

}  // namespace poe::history
