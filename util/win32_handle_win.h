// ScopedHandle: the RAII owner of Win32 handles, one traits class per kind.
// Only Win32 files include this header.
#ifndef ORVELLA_UTIL_WIN32_HANDLE_WIN_H_
#define ORVELLA_UTIL_WIN32_HANDLE_WIN_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

namespace orvella {

// Owns one handle of the kind |Traits| describes and closes it when
// destroyed. Move-only. Traits provide Handle, Invalid() and Close(Handle).
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  // Takes ownership of |handle| and closes it.
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Take()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Take());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle Get() const { return handle_; }
  bool IsValid() const { return handle_ != Traits::Invalid(); }
  void Reset(Handle handle = Traits::Invalid()) {
    if (IsValid()) Traits::Close(handle_);
    handle_ = handle;
  }
  // Gives up ownership without closing.
  [[nodiscard]] Handle Take() {
    Handle handle = handle_;
    handle_ = Traits::Invalid();
    return handle;
  }

 private:
  Handle handle_ = Traits::Invalid();
};

// Kernel objects (mutexes, semaphores, threads) whose invalid value is null.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;

// Files opened with CreateFileW, whose invalid value is
// INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};
using ScopedFileHandle = ScopedHandle<FileHandleTraits>;

// Directory listings of FindFirstFileW or FindFirstFileExW, ended with
// FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::FindClose(handle); }
};
using ScopedFindHandle = ScopedHandle<FindHandleTraits>;

// Views of a file mapping made with MapViewOfFile.
struct MappedViewTraits {
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { ::UnmapViewOfFile(handle); }
};
using ScopedMappedView = ScopedHandle<MappedViewTraits>;

// Memory returned by the shell that CoTaskMemFree releases.
struct CoTaskMemTraits {
  using Handle = wchar_t*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { ::CoTaskMemFree(handle); }
};
using ScopedCoTaskMemString = ScopedHandle<CoTaskMemTraits>;

}  // namespace orvella

#endif  // ORVELLA_UTIL_WIN32_HANDLE_WIN_H_
