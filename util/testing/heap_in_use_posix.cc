#include "util/testing/heap_in_use.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVELLA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVELLA_SANITIZER_ALLOCATOR 1
#endif

#if defined(ORVELLA_SANITIZER_ALLOCATOR)
// From the sanitizer run-time (GCC ships no header declaring it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace firebase {
namespace testing {

#if defined(ORVELLA_SANITIZER_ALLOCATOR)

// The sanitizer replaces malloc; glibc's figures would stay still.
std::optional<size_t> HeapInUse() {
  return __sanitizer_get_current_allocated_bytes();
}
const char* HeapInUseSource() { return "sanitizer allocator"; }

#elif defined(__GLIBC__)

std::optional<size_t> HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks + mmap'ed ones
}
const char* HeapInUseSource() { return "glibc mallinfo2"; }

#else

std::optional<size_t> HeapInUse() { return std::nullopt; }
const char* HeapInUseSource() { return "none"; }

#endif

}  // namespace testing
}  // namespace firebase
