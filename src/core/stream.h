// The one way the plugin owns and closes a stream. The history closes its
// own through its file-operations table, where the tests can make the close
// fail; every other stream is closed by the C library's fclose.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>

namespace poe::core {

using StreamClose = int (*)(FILE *stream);

inline int system_fclose(FILE *stream) noexcept
{
	return std::fclose(stream);
}

// Closes `*stream` when open and clears it. fclose's result is of no use:
// every write through the plugin's streams is flushed and checked where it
// is made, so a close has nothing left to report. errno is kept, so that a
// failure can still be reported after the stream that failed is gone.
inline void close_stream(FILE **stream, StreamClose close = system_fclose) noexcept
{
	if (*stream) {
		const int saved = errno;
		(void)close(*stream);
		errno = saved;
	}
	*stream = nullptr;
}

// A stream owned by one function, closed as it goes out of scope.
struct FileCloser {
	StreamClose close = system_fclose;
	void operator()(FILE *stream) const noexcept { close_stream(&stream, close); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace poe::core
