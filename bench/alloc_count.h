// Heap allocations made by the calling thread inside a window, counted by
// the malloc family this program defines over glibc's. Under a sanitizer,
// whose allocator must not be bypassed, nothing is counted.
#pragma once

namespace bench {

bool allocations_counted();
void start_counting();
// Allocations (malloc, calloc, realloc, memalign family) since start_counting.
long stop_counting();

}  // namespace bench
