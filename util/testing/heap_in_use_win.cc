#include <malloc.h>

#include "util/testing/heap_in_use.h"

namespace firebase {
namespace testing {

// Walks the C run-time's heap, where malloc and operator new of this module
// allocate. A DLL with a run-time of its own (none of ours has one) would
// not be counted.
std::optional<size_t> HeapInUse() {
  _HEAPINFO entry = {};
  size_t in_use = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) in_use += entry._size;
  }
  if (status != _HEAPEND && status != _HEAPEMPTY) return std::nullopt;
  return in_use;
}

const char* HeapInUseSource() { return "C run-time heap walk"; }

}  // namespace testing
}  // namespace firebase
