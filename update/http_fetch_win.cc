#include "update/http_fetch.h"

#include <mutex>
#include <vector>

#include "update/internal/system_apis_win.h"
#include "util/text_conversion.h"
#include "util/win32_handle_win.h"

namespace orvella::update {
namespace {

using internal::WinHttpApi;

// Windows 8.1 and later: the system's proxy settings, automatic ones
// included (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY).
constexpr DWORD kAutomaticProxy = 4;
constexpr size_t kBlockSize = 64 * 1024;

struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { WinHttpApi::Get()->CloseHandle(handle); }
};
using ScopedInternetHandle = ScopedHandle<InternetHandleTraits>;

std::string SystemError(const char* what) {
  return std::string(what) + " failed (error " +
         std::to_string(::GetLastError()) + ")";
}

void SetDword(const WinHttpApi& api, HINTERNET handle, DWORD option,
              DWORD value) {
  api.SetOption(handle, option, &value, sizeof(value));
}

class WinHttpFetch final : public HttpFetch {
 public:
  WinHttpFetch(const WinHttpApi& api, ScopedInternetHandle session)
      : api_(api), session_(std::move(session)) {}

  bool Fetch(const UpdateUrl& url, uint64_t max_bytes, unsigned total_seconds,
             const BodySink& sink, std::string* error) override;
  void Cancel() override;

 private:
  // Opens the request and makes it the one Cancel closes; null when
  // cancelled already or when it cannot be opened.
  HINTERNET OpenRequest(HINTERNET connection, const UpdateUrl& url,
                        std::string* error);
  // Closes |request| unless Cancel did.
  void CloseRequest(HINTERNET request);
  bool Cancelled();
  bool Receive(HINTERNET request, const UpdateUrl& url, uint64_t max_bytes,
               unsigned total_seconds, const BodySink& sink,
               std::string* error);

  const WinHttpApi& api_;
  ScopedInternetHandle session_;
  std::mutex lock_;
  HINTERNET request_ = nullptr;  // guarded by lock_
  bool cancelled_ = false;       // guarded by lock_
};

bool WinHttpFetch::Cancelled() {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

void WinHttpFetch::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  cancelled_ = true;
  // Closing the request ends a call blocked on it, on the other thread.
  if (request_ != nullptr) {
    api_.CloseHandle(request_);
    request_ = nullptr;
  }
}

HINTERNET WinHttpFetch::OpenRequest(HINTERNET connection, const UpdateUrl& url,
                                    std::string* error) {
  const std::wstring path = firebase::Utf8ToNative(url.path);
  HINTERNET request = api_.OpenRequest(
      connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, url.https ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) {
    *error = SystemError("opening the request");
    return nullptr;
  }
  SetDword(api_, request, WINHTTP_OPTION_DISABLE_FEATURE,
           WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION);
  SetDword(api_, request, WINHTTP_OPTION_AUTOLOGON_POLICY,
           WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  // From https never to http; from loopback http nowhere.
  SetDword(api_, request, WINHTTP_OPTION_REDIRECT_POLICY,
           url.https ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                     : WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) {
    api_.CloseHandle(request);
    *error = "stopped";
    return nullptr;
  }
  request_ = request;
  return request;
}

void WinHttpFetch::CloseRequest(HINTERNET request) {
  std::lock_guard<std::mutex> hold(lock_);
  if (request_ == request) {
    api_.CloseHandle(request);
    request_ = nullptr;
  }
}

// The address the answer came from, after any redirect, must be one the
// updater accepts and keep https.
bool AnsweredFromAcceptedAddress(const WinHttpApi& api, HINTERNET request,
                                 const UpdateUrl& url, std::string* error) {
  DWORD size = 0;
  api.QueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (size == 0 ||
      !api.QueryOption(request, WINHTTP_OPTION_URL, text.data(), &size)) {
    *error = SystemError("reading the answer's address");
    return false;
  }
  const std::string answered = firebase::NativeToUtf8(
      text.data(), static_cast<int>(size / sizeof(wchar_t)));
  std::string reason;
  const std::optional<UpdateUrl> parsed = ParseUpdateUrl(answered, &reason);
  if (!parsed || (url.https && !parsed->https)) {
    *error = "redirected to " + answered + ", which is not accepted";
    return false;
  }
  return true;
}

bool WinHttpFetch::Receive(HINTERNET request, const UpdateUrl& url,
                           uint64_t max_bytes, unsigned total_seconds,
                           const BodySink& sink, std::string* error) {
  const ULONGLONG deadline = ::GetTickCount64() + total_seconds * 1000ull;
  if (!api_.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                        WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !api_.ReceiveResponse(request, nullptr)) {
    *error = Cancelled() ? "stopped" : SystemError("the request");
    return false;
  }
  if (!AnsweredFromAcceptedAddress(api_, request, url, error)) return false;
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!api_.QueryHeaders(request,
                         WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                         WINHTTP_NO_HEADER_INDEX)) {
    *error = SystemError("reading the status");
    return false;
  }
  if (status != 200) {
    *error = "the server answered " + std::to_string(status);
    return false;
  }
  std::vector<uint8_t> block(kBlockSize);
  uint64_t received = 0;
  for (;;) {
    DWORD read = 0;
    if (!api_.ReadData(request, block.data(), static_cast<DWORD>(block.size()),
                       &read)) {
      *error = Cancelled() ? "stopped" : SystemError("receiving");
      return false;
    }
    if (read == 0) return true;
    received += read;
    if (received > max_bytes) {
      *error =
          "the answer is longer than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    if (::GetTickCount64() > deadline) {
      *error = "not received within " + std::to_string(total_seconds) + " s";
      return false;
    }
    if (!sink(block.data(), read)) return false;
  }
}

bool WinHttpFetch::Fetch(const UpdateUrl& url, uint64_t max_bytes,
                         unsigned total_seconds, const BodySink& sink,
                         std::string* error) {
  // WinHTTP takes the bracketed form of an IPv6 address without brackets.
  std::string host = url.host;
  if (host.size() > 2 && host.front() == '[')
    host = host.substr(1, host.size() - 2);
  ScopedInternetHandle connection(api_.Connect(
      session_.Get(), firebase::Utf8ToNative(host).c_str(), url.port, 0));
  if (!connection.IsValid()) {
    *error = SystemError("connecting");
    return false;
  }
  HINTERNET request = OpenRequest(connection.Get(), url, error);
  if (request == nullptr) return false;
  const bool received =
      Receive(request, url, max_bytes, total_seconds, sink, error);
  CloseRequest(request);
  return received;
}

}  // namespace

std::unique_ptr<HttpFetch> HttpFetch::Open(const std::wstring& user_agent,
                                           unsigned timeout_seconds,
                                           std::string* error) {
  const WinHttpApi* api = WinHttpApi::Get();
  if (api == nullptr) {
    *error = "the system's HTTP client (winhttp.dll) is missing";
    return nullptr;
  }
  HINTERNET session =
      api->Open(user_agent.c_str(), kAutomaticProxy, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    // Before Windows 8.1: the proxy settings of netsh winhttp.
    session = api->Open(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) {
    *error = SystemError("opening the HTTP session");
    return nullptr;
  }
  const int timeout_ms = static_cast<int>(timeout_seconds * 1000);
  api->SetTimeouts(session, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  return std::make_unique<WinHttpFetch>(*api, ScopedInternetHandle(session));
}

}  // namespace orvella::update
