// UpdateUrl: the feed's address as the updater accepts it, and the
// addresses beside it (the signature, the setup program).
#ifndef ORVELLA_UPDATE_UPDATE_URL_H_
#define ORVELLA_UPDATE_UPDATE_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::update {

// A plain value. |path| starts with '/' and has no query or fragment.
struct UpdateUrl {
  bool https = true;
  std::string host;  // lower case; "[::1]" for IPv6 loopback
  uint16_t port = 443;
  std::string path;

  std::string Text() const;
};

// Reads "https://HOST[:PORT]/PATH", or "http://" with a loopback host
// (127.0.0.0/8, "localhost", "[::1]": plain http is for tests on this
// machine only). Refused, with a sentence in |*error|: another scheme, a
// user name or password, a host of other characters than letters, digits,
// '-' and '.', a port outside 1 to 65535, a query, a fragment, and a path
// with blanks, backslashes or other characters URLs do not carry bare.
// Stateless; any thread.
std::optional<UpdateUrl> ParseUpdateUrl(std::string_view text,
                                        std::string* error);

// True for the loopback addresses above.
bool IsLoopbackHost(std::string_view host);

// |url| with its last path segment replaced by |file_name|.
UpdateUrl SiblingUrl(const UpdateUrl& url, const std::string& file_name);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_UPDATE_URL_H_
