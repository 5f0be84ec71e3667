// Test helper: holds a file the way another program on the user's machine
// would, until its standard input ends, so that the setup tests can meet a
// file in use. "open" opens it for reading and shares only reading (it can
// be neither renamed nor deleted, as an editor or a virus scanner holds
// it); "map" loads it as an image resource (it can be renamed but not
// deleted, as icon and version readers hold a DLL). Prints "ready" on
// standard output once the file is held; exits 0 when its input ends, 1
// when the file cannot be held, 2 on a wrong command line.
//
// Usage: file_holder open|map FILE
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// Returns once standard input is at its end (the test closed its pipe).
void WaitForEndOfInput() {
  char buffer[256];
  DWORD read = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wcscmp(argv[1], L"open") != 0 &&
                    std::wcscmp(argv[1], L"map") != 0)) {
    std::fputs("usage: file_holder open|map FILE\n", stderr);
    return 2;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  HMODULE image = nullptr;
  if (std::wcscmp(argv[1], L"open") == 0) {
    file = ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    image = ::LoadLibraryExW(
        argv[2], nullptr,
        LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  }
  if (file == INVALID_HANDLE_VALUE && image == nullptr) {
    std::fprintf(stderr, "file_holder: cannot hold %ls (error %lu)\n", argv[2],
                 ::GetLastError());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  WaitForEndOfInput();
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
  }
  if (image != nullptr) {
    ::FreeLibrary(image);
  }
  return 0;
}
