// UpdateFeed: what a release's signed feed (update.json) says about the
// newest version, and the reading of its JSON text.
#ifndef ORVELLA_UPDATE_UPDATE_FEED_H_
#define ORVELLA_UPDATE_UPDATE_FEED_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/app_version.h"

namespace orvella::update {

// Largest feed the updater reads, in bytes.
inline constexpr size_t kMaxFeedSize = 64 * 1024;

// A plain value: every field as the feed gives it, checked only for form.
struct UpdateFeed {
  std::string app_id;
  std::string architecture;  // "x64"
  AppVersion version;
  int64_t published = 0;   // seconds since 1970, UTC
  int64_t expires = 0;     // seconds since 1970, UTC
  std::string setup_path;  // relative to the feed's address
  uint64_t setup_size = 0;
  std::array<uint8_t, 32> setup_sha256{};
};

// Reads a feed's JSON text, which must be the bytes whose signature has
// been checked: nothing of a feed is used before that. Members the schema
// does not declare are skipped (a later release may add some). nullopt,
// with a sentence in |*error|, when the text does not parse, a member is
// missing or of the wrong type, the version is not four numbers, a time or
// the size is not positive, or the SHA-256 is not 64 hex digits. Stateless;
// any thread.
std::optional<UpdateFeed> ParseUpdateFeed(std::string_view text,
                                          std::string* error);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_UPDATE_FEED_H_
