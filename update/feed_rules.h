// JudgeFeed: whether a checked feed offers this copy an update, and if not,
// why not.
#ifndef ORVELLA_UPDATE_FEED_RULES_H_
#define ORVELLA_UPDATE_FEED_RULES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "update/app_version.h"
#include "update/update_feed.h"

namespace orvella::update {

// What the running copy is and knows. A plain value.
struct RunningCopy {
  std::string app_id;
  std::string architecture;
  AppVersion version;
  int64_t now = 0;  // seconds since 1970, UTC
  // The newest version whose install failed here (UpdateState), if any.
  std::optional<AppVersion> failed;
  // The largest setup program to download, in bytes.
  uint64_t max_setup_size = 0;
};

enum class FeedVerdict {
  kOffersUpdate,
  kOtherApp,
  kOtherArchitecture,
  kNotNewer,
  kExpired,
  kFailedBefore,
  kBadSetupPath,
  kSetupTooLarge,
};

struct FeedJudgement {
  FeedVerdict verdict;
  // One sentence for the log, naming the values that decided.
  std::string reason;
};

// The rules, in this order: the feed must be for this app id and
// architecture, not past its expiry (a feed that stopped being renewed is a
// frozen one), offer a version newer than the running one (no downgrade, no
// reinstall loop) and newer than any whose install failed here, name its
// setup program by a plain file name beside the feed, and not be larger than
// |copy.max_setup_size|. Stateless; any thread.
FeedJudgement JudgeFeed(const UpdateFeed& feed, const RunningCopy& copy);

// True for a setup program's path the updater downloads: one file name of
// letters, digits, '.', '-', '_' and '+', not starting with '.', at most
// 128 characters; so that it stays beside the feed and reaches no folder,
// query or other host.
bool IsPlainFileName(const std::string& path);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_FEED_RULES_H_
