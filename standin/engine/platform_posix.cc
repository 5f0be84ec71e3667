// The stand-in engine without windows or a message loop, for the native
// build: a view "window" is a small object holding the text it shows, and
// tests run the task queue themselves (StandinRunPendingTasks).

#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "standin/engine/platform.h"
#include "util/text_conversion.h"

// The opaque window type, completed here.
struct HWND__ {
  std::wstring text;
};

namespace standin {
namespace platform {

bool DirectoryExists(const wchar_t* path) {
  std::string native =
      firebase::NativeToUtf8(path, static_cast<int>(std::wcslen(path)));
  std::replace(native.begin(), native.end(), '\\', '/');
  struct stat status;
  return !native.empty() && stat(native.c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

UINT DpiForMonitor(HMONITOR monitor) { return 96; }

void AttachMainThread() {}

void WakeMainThread() {}

bool DispatchWindowMessages() { return false; }

HWND CreateViewWindow(int width, int height) { return new HWND__(); }

void DestroyViewWindow(HWND window) { delete window; }

void ShowViewText(HWND window, const std::wstring& text) {
  window->text = text;
}

}  // namespace platform
}  // namespace standin
