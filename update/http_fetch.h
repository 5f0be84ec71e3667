// HttpFetch: the updater's downloads, through the system's HTTP client
// (WinHTTP) with the system's proxy settings.
#ifndef ORVELLA_UPDATE_HTTP_FETCH_H_
#define ORVELLA_UPDATE_HTTP_FETCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/update_url.h"

namespace orvella::update {

// Gets one address at a time with GET, sending no cookie, credential,
// referrer or accepted type: the request says nothing but the user agent
// given at Open (the app's version and architecture). https, or plain http
// to a loopback address; a redirect (at most five) is followed only where
// the address it leads to is one of those, and never from https to http.
// Every phase
// (resolving, connecting, sending, each wait for data) has |timeout_seconds|;
// each Fetch has its own limits of time and size. Fetch runs on one thread
// at a time; Cancel may be called from any thread, and ends a Fetch in
// progress and every later one with a failure.
class HttpFetch {
 public:
  // Called with each block of the body as it arrives; returning false ends
  // the fetch as failed (the receiver's reason stays the caller's).
  using BodySink = std::function<bool(const uint8_t* data, size_t size)>;

  // Null, with a sentence in |*error|, when the system's HTTP client cannot
  // be used.
  static std::unique_ptr<HttpFetch> Open(const std::wstring& user_agent,
                                         unsigned timeout_seconds,
                                         std::string* error);
  virtual ~HttpFetch() = default;

  // Gets |url| and hands its body to |sink|. True when the server answered
  // 200 and the whole body, at most |max_bytes|, arrived within
  // |total_seconds|; otherwise false with a sentence in |*error| (the
  // status, the limit passed, the system's error).
  virtual bool Fetch(const UpdateUrl& url, uint64_t max_bytes,
                     unsigned total_seconds, const BodySink& sink,
                     std::string* error) = 0;
  virtual void Cancel() = 0;
};

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_HTTP_FETCH_H_
