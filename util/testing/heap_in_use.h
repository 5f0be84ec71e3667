// HeapInUse: the bytes a process's allocator has handed out and not taken
// back, for memory tests and benchmarks that compare two moments of one run
// (what is allocated and freed in between does not count).
#ifndef ORVELLA_UTIL_TESTING_HEAP_IN_USE_H_
#define ORVELLA_UTIL_TESTING_HEAP_IN_USE_H_

#include <cstddef>
#include <optional>

namespace firebase {
namespace testing {

// Bytes in use now: the sanitizer allocator's count under AddressSanitizer
// or ThreadSanitizer, glibc's mallinfo2 elsewhere on Linux, a walk of the C
// run-time's heap on Windows. nullopt where the platform offers no count.
// Counts only blocks of the C/C++ allocator, so it is flat when nothing is
// kept; resident memory can still differ (allocator and loader caches).
// Any thread; the figure is the whole process's.
std::optional<size_t> HeapInUse();

// What HeapInUse counts with, for a benchmark's output.
const char* HeapInUseSource();

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_UTIL_TESTING_HEAP_IN_USE_H_
