/*
 * Runs two checks in order: ntdll must export Wine's version function, then the marker must exist
 * as a plain file. The first check that fails picks the reason; when both pass, |*reason| keeps
 * its old content.
 */
#include "util/testing/wine_sandbox.h"

#include "util/win32_handle_win.h"

namespace firebase {
namespace testing {
namespace {

// Wine's ntdll exports its version; Windows' never does.
bool RunsUnderWine() {
  // GetModuleHandleW adds no reference to the module, so there is nothing to release.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool IsFile(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool InPrivateWinePrefix(std::string* reason) {
  if (!RunsUnderWine()) {
    *reason = std::string("not running under Wine") + kSandboxRule;
    return false;
  }
  if (!IsFile(kPrivatePrefixMarker)) {
    *reason =
        std::string("this Wine prefix has no C:\\.orvella-private-prefix") +
        kSandboxRule;
    return false;
  }
  return true;
}

}  // namespace testing
}  // namespace firebase
