/*
 * Fills one table of function pointers for each system library when that table's Get() is first
 * called. A lambda looks the names up in order, Find stores each pointer, and the table's address
 * is given out only when the whole chain succeeded. The result, null included, stays in a
 * function-local static, so a failed lookup is not tried again in the same process. Callers test
 * one pointer and may then use any entry.
 */
#include "update/internal/system_apis_win.h"

#include "util/system_function_win.h"

namespace orvella::update::internal {
namespace {

// Sets |*function| to |name| of |library|; false when it is missing.
template <typename Function>
bool Find(const wchar_t* library, const char* name, Function* function) {
  *function = SystemFunction<Function>(library, name);
  return *function != nullptr;
}

}  // namespace

const WinHttpApi* WinHttpApi::Get() {
  // The language makes other threads wait while this static is initialised, so none of them sees a
  // half-filled table and no lock is needed here.
  static const WinHttpApi* const api = []() -> const WinHttpApi* {
    static WinHttpApi found;
    const wchar_t* dll = L"winhttp.dll";
    const bool complete =
        Find(dll, "WinHttpOpen", &found.Open) &&
        Find(dll, "WinHttpConnect", &found.Connect) &&
        Find(dll, "WinHttpOpenRequest", &found.OpenRequest) &&
        Find(dll, "WinHttpSetOption", &found.SetOption) &&
        Find(dll, "WinHttpSetTimeouts", &found.SetTimeouts) &&
        Find(dll, "WinHttpSendRequest", &found.SendRequest) &&
        Find(dll, "WinHttpReceiveResponse", &found.ReceiveResponse) &&
        Find(dll, "WinHttpQueryHeaders", &found.QueryHeaders) &&
        Find(dll, "WinHttpQueryOption", &found.QueryOption) &&
        Find(dll, "WinHttpReadData", &found.ReadData) &&
        Find(dll, "WinHttpCloseHandle", &found.CloseHandle);
    return complete ? &found : nullptr;
  }();
  return api;
}

const BCryptApi* BCryptApi::Get() {
  static const BCryptApi* const api = []() -> const BCryptApi* {
    static BCryptApi found;
    const wchar_t* dll = L"bcrypt.dll";
    // The chain stops at the first missing name. A function added to the struct needs a line here
    // as well, or its pointer stays null in a table that counts as complete.
    const bool complete =
        Find(dll, "BCryptOpenAlgorithmProvider",
             &found.OpenAlgorithmProvider) &&
        Find(dll, "BCryptCloseAlgorithmProvider",
             &found.CloseAlgorithmProvider) &&
        Find(dll, "BCryptCreateHash", &found.CreateHash) &&
        Find(dll, "BCryptHashData", &found.HashData) &&
        Find(dll, "BCryptFinishHash", &found.FinishHash) &&
        Find(dll, "BCryptDestroyHash", &found.DestroyHash) &&
        Find(dll, "BCryptImportKeyPair", &found.ImportKeyPair) &&
        Find(dll, "BCryptDestroyKey", &found.DestroyKey) &&
        Find(dll, "BCryptVerifySignature", &found.VerifySignature);
    return complete ? &found : nullptr;
  }();
  return api;
}

const AdvapiApi* AdvapiApi::Get() {
  static const AdvapiApi* const api = []() -> const AdvapiApi* {
    static AdvapiApi found;
    const wchar_t* dll = L"advapi32.dll";
    // The registry reader shares this table with the token and access list functions, so one
    // missing name makes all of them unavailable.
    const bool complete =
        Find(dll, "RegGetValueW", &found.RegGetValue) &&
        Find(dll, "OpenProcessToken", &found.OpenProcessToken) &&
        Find(dll, "GetTokenInformation", &found.GetTokenInformation) &&
        Find(dll, "ConvertSidToStringSidW", &found.ConvertSidToStringSid) &&
        Find(dll, "ConvertStringSecurityDescriptorToSecurityDescriptorW",
             &found.ConvertStringSecurityDescriptorToSecurityDescriptor) &&
        Find(dll, "SetFileSecurityW", &found.SetFileSecurity);
    return complete ? &found : nullptr;
  }();
  return api;
}

}  // namespace orvella::update::internal
