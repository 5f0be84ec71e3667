// Functions of Windows' own libraries looked up when first needed, for
// libraries the program should not load at start-up (an import would load
// them, and everything they import, before the entry point).
#ifndef ORVELLA_UTIL_SYSTEM_FUNCTION_WIN_H_
#define ORVELLA_UTIL_SYSTEM_FUNCTION_WIN_H_

#include <windows.h>

namespace orvella {

// The system library |library|, loaded from System32 only (never from the
// application's folder or the working directory), or null when it is
// missing. It stays loaded for the life of the process: each call takes a
// reference, so callers keep the result rather than call again. Any thread.
inline HMODULE SystemLibrary(const wchar_t* library) {
  return ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The address of |name| in |module| as a function pointer of type Function,
// or null when |module| is null or lacks the function. Any thread.
template <typename Function>
Function LibraryFunction(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// |name| in the system library |library| (see SystemLibrary), or null when
// the library or the function is missing. For one function of a library;
// callers keep the result rather than call again. Any thread.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  return LibraryFunction<Function>(SystemLibrary(library), name);
}

}  // namespace orvella

#endif  // ORVELLA_UTIL_SYSTEM_FUNCTION_WIN_H_
