// The one way the plugin closes a stream of its own, but for the history's:
// that one is closed by the history (close_negotiation_log), through its
// file-operations table, where the tests can make the close fail.
#pragma once

#include <cstdio>
#include <memory>

namespace poe::core {

// Closes `*stream` when open and clears it. fclose's result is of no use:
// every write through the plugin's streams is flushed and checked where it
// is made, so a close has nothing left to report.
inline void close_stream(FILE **stream) noexcept
{
	if (*stream)
		(void)std::fclose(*stream);
	*stream = nullptr;
}

// A stream owned by one function, closed as it goes out of scope.
struct FileCloser {
	void operator()(FILE *stream) const noexcept { close_stream(&stream); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace poe::core
