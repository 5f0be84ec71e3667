/*
 * Takes an address apart from the front: scheme, then host and port up to the first '/', then the
 * path. The first check that fails decides the reason given. The host is lower-cased before it is
 * checked, so IsHostCharacter and IsLoopbackHost compare lower case only. Text puts the parts
 * together again, and SiblingUrl builds on a path that the parser has made sure starts with '/'.
 */
#include "update/update_url.h"

#include <cctype>

namespace orvella::update {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kIpv6Loopback = "[::1]";

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// Unreserved and sub-delimiter characters, '%' escapes, '/', ':' and '@'
// (RFC 3986 path characters); no '?', '#', blank or backslash.
bool IsPathCharacter(char c) {
  // The cast matters: isalnum is undefined for the negative values a plain char can hold.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:@/%").find(c) !=
         std::string_view::npos;
}

// |*first| may be set even when the result is false, so read it only after a true result, as
// IsLoopbackHost does.
bool IsDottedQuad(std::string_view host, unsigned* first) {
  unsigned parts = 0;
  size_t pos = 0;
  // The "<=" gives a trailing dot one more round, where no digit follows and the host is refused.
  // With "<", "127.0.0.1." would count four parts and pass.
  while (pos <= host.size()) {
    const size_t start = pos;
    unsigned value = 0;
    while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' &&
           pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(host[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return false;
    if (parts == 0) *first = value;
    ++parts;
    if (pos == host.size()) break;
    // A fourth digit in a part also ends up here, since the loop above takes three at most.
    if (host[pos] != '.') return false;
    ++pos;
  }
  return parts == 4;
}

std::optional<UpdateUrl> Refuse(std::string* error, std::string reason) {
  *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::string UpdateUrl::Text() const {
  std::string text(https ? kHttps : kHttp);
  text += host;
  // The scheme's default port is left out, so an address given with ":443" comes back without it.
  if (port != (https ? 443 : 80)) text += ":" + std::to_string(port);
  return text + path;
}

bool IsLoopbackHost(std::string_view host) {
  unsigned first = 0;
  return host == "localhost" || host == kIpv6Loopback ||
         (IsDottedQuad(host, &first) && first == 127);
}

std::optional<UpdateUrl> ParseUpdateUrl(std::string_view text,
                                        std::string* error) {
  UpdateUrl url;
  if (text.substr(0, kHttps.size()) == kHttps) {
    text.remove_prefix(kHttps.size());
  } else if (text.substr(0, kHttp.size()) == kHttp) {
    url.https = false;
    url.port = 80;
    text.remove_prefix(kHttp.size());
  } else {
    return Refuse(error, "the address is not https://");
  }
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return Refuse(error, "the address has no path");
  }
  std::string_view authority = text.substr(0, slash);
  const std::string_view path = text.substr(slash);
  // Only the part before the path is searched, because '@' is a valid path character.
  if (authority.find('@') != std::string_view::npos) {
    return Refuse(error, "the address carries a user name");
  }
  // With the last colon taken, an earlier one in a host name stays in the host and is refused
  // there as a bad character.
  size_t colon = authority.rfind(':');
  if (!authority.empty() && authority[0] == '[' &&
      authority.substr(0, kIpv6Loopback.size()) != kIpv6Loopback) {
    return Refuse(error, "the address's host is not a host name");
  }
  if (authority.substr(0, kIpv6Loopback.size()) == kIpv6Loopback) {
    colon = authority.size() > kIpv6Loopback.size() ? kIpv6Loopback.size()
                                                    : std::string_view::npos;
  }
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    for (char c : digits) {
      // Testing |port| before it grows keeps it below 655360, so it cannot overflow. 65536 leaves
      // the loop and fails the range check below; 99999999999 is refused here at its sixth digit.
      if (c < '0' || c > '9' || port > 65535) {
        return Refuse(error, "the address's port is not a number");
      }
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits.empty() || port == 0 || port > 65535) {
      return Refuse(error, "the address's port is not 1 to 65535");
    }
    url.port = static_cast<uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  for (char c : authority) {
    url.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The brackets and colons of "[::1]" would fail IsHostCharacter, so this one host skips the
  // check.
  if (url.host != kIpv6Loopback) {
    if (url.host.empty()) return Refuse(error, "the address has no host");
    for (char c : url.host) {
      if (!IsHostCharacter(c)) {
        return Refuse(error, "the address's host is not a host name");
      }
    }
  }
  if (!url.https && !IsLoopbackHost(url.host)) {
    return Refuse(error,
                  "plain http is only for loopback addresses; use https://");
  }
  for (char c : path) {
    if (!IsPathCharacter(c)) {
      return Refuse(error,
                    "the address's path has a character URLs do not carry "
                    "bare (a blank, a query or a fragment?)");
    }
  }
  url.path = std::string(path);
  return url;
}

UpdateUrl SiblingUrl(const UpdateUrl& url, const std::string& file_name) {
  UpdateUrl sibling = url;
  // Adding 1 keeps the slash itself: "/releases/update.json" is cut to "/releases/" before the
  // name is added.
  sibling.path = url.path.substr(0, url.path.rfind('/') + 1) + file_name;
  return sibling;
}

}  // namespace orvella::update
