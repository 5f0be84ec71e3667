// The functions of winhttp.dll, bcrypt.dll and advapi32.dll the updater
// calls, looked up from System32 on the updater's thread when first needed:
// the executable imports none of these libraries, so none of them is
// loaded at start-up or in a copy whose updates are off.
#ifndef ORVELLA_UPDATE_INTERNAL_SYSTEM_APIS_WIN_H_
#define ORVELLA_UPDATE_INTERNAL_SYSTEM_APIS_WIN_H_

#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>
#include <winhttp.h>

namespace orvella::update::internal {

// Each Get() returns the library's functions, or null when the library or
// one of them is missing; looked up once, kept for the life of the process.
// Any thread.
struct WinHttpApi {
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpQueryOption) QueryOption;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpCloseHandle) CloseHandle;

  static const WinHttpApi* Get();
};

struct BCryptApi {
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider;
  decltype(&::BCryptCreateHash) CreateHash;
  decltype(&::BCryptHashData) HashData;
  decltype(&::BCryptFinishHash) FinishHash;
  decltype(&::BCryptDestroyHash) DestroyHash;
  decltype(&::BCryptImportKeyPair) ImportKeyPair;
  decltype(&::BCryptDestroyKey) DestroyKey;
  decltype(&::BCryptVerifySignature) VerifySignature;

  static const BCryptApi* Get();
};

struct AdvapiApi {
  decltype(&::RegGetValueW) RegGetValue;
  decltype(&::OpenProcessToken) OpenProcessToken;
  decltype(&::GetTokenInformation) GetTokenInformation;
  decltype(&::ConvertSidToStringSidW) ConvertSidToStringSid;
  decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorW)
      ConvertStringSecurityDescriptorToSecurityDescriptor;
  decltype(&::SetFileSecurityW) SetFileSecurity;

  static const AdvapiApi* Get();
};

}  // namespace orvella::update::internal

#endif  // ORVELLA_UPDATE_INTERNAL_SYSTEM_APIS_WIN_H_
