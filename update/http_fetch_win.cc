/*
 * Downloads through WinHTTP and follows redirects itself, so that each new address is checked
 * before it is asked for. Open makes the session with its proxy settings and timeouts; Fetch then
 * loops, and each pass connects, opens and sends a request, and either hands the body to the sink
 * or takes the next address from the answer. The current request and the cancelled flag are shared
 * with Cancel under one lock, which is how another thread ends a blocked call and stops later
 * ones.
 */
#include "update/http_fetch.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <optional>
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
// The most one read asks for, and so the largest piece a sink is given at once.
constexpr size_t kBlockSize = 64 * 1024;
// The answers that lead elsewhere, and how many are followed.
constexpr DWORD kRedirects[] = {301, 302, 303, 307, 308};
// Counts the redirects followed, not the requests: with the first request, one Fetch sends at most
// six.
constexpr int kMaxRedirects = 5;

// Null marks no handle, as WinHTTP's opening calls return null on failure. Close is static and has
// no object to take the function table from, so it asks for it again.
struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { WinHttpApi::Get()->CloseHandle(handle); }
};
using ScopedInternetHandle = ScopedHandle<InternetHandleTraits>;

// Reads the calling thread's last error, so it belongs right after the failed call, before a later
// one can replace the code.
std::string SystemError(const char* what) {
  return std::string(what) + " failed (error " +
         std::to_string(::GetLastError()) + ")";
}

void SetDword(const WinHttpApi& api, HINTERNET handle, DWORD option,
              DWORD value) {
  api.SetOption(handle, option, &value, sizeof(value));
}

// Keeps one session for all its fetches and makes a connection and a request anew for each
// address. The request is a raw handle because either thread may close it: whoever finds it in
// request_ under the lock closes it and sets request_ to null, so it is closed once.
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
  // Used to word the error: a call that Cancel ended fails like any other, and only the flag tells
  // the two apart.
  bool Cancelled();
  bool Send(HINTERNET request, DWORD* status, std::string* error);
  bool Receive(HINTERNET request, uint64_t max_bytes, ULONGLONG deadline,
               unsigned total_seconds, const BodySink& sink,
               std::string* error);

  const WinHttpApi& api_;
  ScopedInternetHandle session_;
  std::mutex lock_;
  // Set only while a request is open, from OpenRequest until CloseRequest or Cancel.
  HINTERNET request_ = nullptr;  // guarded by lock_
  // Never set back to false, so after Cancel this object fetches nothing more.
  bool cancelled_ = false;       // guarded by lock_
};

bool WinHttpFetch::Cancelled() {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

// Cancel may come while no request is open, between two redirects for instance. Then it only sets
// the flag, and the next OpenRequest sees it.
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
  // WINHTTP_FLAG_SECURE is what makes the request use TLS; a port of 443 alone would not.
  HINTERNET request = api_.OpenRequest(
      connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, url.https ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) {
    *error = SystemError("opening the request");
    return nullptr;
  }
  // These options shape how the request is sent and answered, so they are set before Send. With
  // authentication disabled, an answer of 401 simply ends the fetch as a status other than 200.
  SetDword(api_, request, WINHTTP_OPTION_DISABLE_FEATURE,
           WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION);
  SetDword(api_, request, WINHTTP_OPTION_AUTOLOGON_POLICY,
           WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  // Redirects are followed here, each checked (Fetch).
  SetDword(api_, request, WINHTTP_OPTION_REDIRECT_POLICY,
           WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  // The flag is tested and the request published under one hold of the lock. A Cancel thus comes
  // either before, and is seen here, or after, and finds the request to close. With two separate
  // holds, one arriving in between would find nothing to close and the request would run on.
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
  // After Cancel, request_ is null and does not match, so the handle it closed is not closed a
  // second time.
  if (request_ == request) {
    api_.CloseHandle(request);
    request_ = nullptr;
  }
}

// The address a redirect answer leads to: an absolute one the updater
// accepts, or a path on the same server; nullopt otherwise.
std::optional<UpdateUrl> RedirectTarget(const WinHttpApi& api,
                                        HINTERNET request, const UpdateUrl& url,
                                        std::string* error) {
  // Room for 2048 wide characters; a longer address makes the query fail and is refused like a
  // missing one. The query takes the room in bytes, hence the multiplication.
  std::vector<wchar_t> text(2048, L'\0');
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!api.QueryHeaders(request, WINHTTP_QUERY_LOCATION,
                        WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                        WINHTTP_NO_HEADER_INDEX)) {
    *error = "a redirect without a usable address";
    return std::nullopt;
  }
  const std::string location = firebase::NativeToUtf8(
      text.data(), static_cast<int>(wcsnlen(text.data(), text.size())));
  // A path alone stays on the same server.
  UpdateUrl same_server = url;
  same_server.path = location;
  // "/b/setup.exe" keeps the scheme, host and port of |url| and replaces only the path.
  // "//host/setup.exe" also starts with a slash but names a server, so it is not treated as a path
  // and goes to ParseUpdateUrl as it stands.
  const bool path_only =
      !location.empty() && location[0] == '/' && location.rfind("//", 0) != 0;
  std::string reason;
  std::optional<UpdateUrl> target =
      ParseUpdateUrl(path_only ? same_server.Text() : location, &reason);
  // Going from http to https is accepted; only the step down is refused. |reason| is used only
  // when parsing failed, as a parsed target is refused for its scheme alone.
  if (!target || (url.https && !target->https)) {
    *error = "redirected to " + location + ", which is not accepted" +
             (target ? " (from https to http)" : ": " + reason);
    return std::nullopt;
  }
  return target;
}

// Sends the request and reads the answer's status.
bool WinHttpFetch::Send(HINTERNET request, DWORD* status, std::string* error) {
  // The status can be read only after ReceiveResponse has the answer's headers. A Cancel during
  // either call makes it fail, so the flag is looked at before the system's error is reported.
  if (!api_.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                        WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !api_.ReceiveResponse(request, nullptr)) {
    *error = Cancelled() ? "stopped" : SystemError("the request");
    return false;
  }
  DWORD size = sizeof(*status);
  // The number flag makes WinHTTP store the status as a DWORD, so there is no text to convert.
  if (!api_.QueryHeaders(request,
                         WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, status, &size,
                         WINHTTP_NO_HEADER_INDEX)) {
    *error = SystemError("reading the status");
    return false;
  }
  return true;
}

// Reads until a read gives zero bytes, the end of the body. Both limits are checked before a block
// goes to the sink, so the sink never gets more than |max_bytes| in all. The deadline is looked at
// between reads; a read that is waiting is bounded by the session's receive timeout instead.
bool WinHttpFetch::Receive(HINTERNET request, uint64_t max_bytes,
                           ULONGLONG deadline, unsigned total_seconds,
                           const BodySink& sink, std::string* error) {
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
    // Counts the bytes that really arrived, not a length the server announced; a body of exactly
    // |max_bytes| passes.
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
  // Set once before the loop, so a redirect does not start the time anew. The ull suffix makes the
  // product 64 bits wide, so a large number of seconds does not wrap.
  const ULONGLONG deadline = ::GetTickCount64() + total_seconds * 1000ull;
  UpdateUrl current = url;
  // Has no end condition: each pass returns or moves on to a redirect's address. |redirects| is
  // the number followed so far.
  for (int redirects = 0;; ++redirects) {
    // WinHTTP takes an IPv6 address without its brackets.
    std::string host = current.host;
    // For example, "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[') {
      host = host.substr(1, host.size() - 2);
    }
    ScopedInternetHandle connection(api_.Connect(
        session_.Get(), firebase::Utf8ToNative(host).c_str(), current.port, 0));
    if (!connection.IsValid()) {
      *error = SystemError("connecting");
      return false;
    }
    HINTERNET request = OpenRequest(connection.Get(), current, error);
    if (request == nullptr) return false;
    DWORD status = 0;
    bool done = Send(request, &status, error);
    std::optional<UpdateUrl> next;
    // An answer goes one of three ways: a redirect gives the next address, a status other than 200
    // ends the fetch, and 200 has its body read. A redirect's own body is never read or given to
    // the sink.
    if (done && std::find(std::begin(kRedirects), std::end(kRedirects),
                          status) != std::end(kRedirects)) {
      next = RedirectTarget(api_, request, current, error);
      done = next.has_value();
      // At this point five redirects have been followed and this answer is a sixth, so its address
      // is not asked for.
      if (done && redirects == kMaxRedirects) {
        *error = "more than " + std::to_string(kMaxRedirects) + " redirects";
        done = false;
      }
    } else if (done && status != 200) {
      *error = "the server answered " + std::to_string(status);
      done = false;
    } else if (done) {
      done = Receive(request, max_bytes, deadline, total_seconds, sink, error);
    }
    // Every outcome since the request was opened passes here before any return, so request_ is not
    // left set, and the request is closed before |connection| goes out of scope.
    CloseRequest(request);
    if (!done) return false;
    // Without a next address, success means that the body has arrived in full.
    if (!next) return true;
    current = *next;
  }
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
  // WinHTTP counts in milliseconds: 30 seconds become 30000, given alike to resolving, connecting,
  // sending and receiving. Set on the session, the limits hold for the requests made from it.
  const int timeout_ms = static_cast<int>(timeout_seconds * 1000);
  api->SetTimeouts(session, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
  // Passes the session to the new object; the returns above happen only without one, so they have
  // nothing to close.
  return std::make_unique<WinHttpFetch>(*api, ScopedInternetHandle(session));
}

}  // namespace orvella::update
