/*
 * Decides whether a feed offers an update by a fixed row of checks that stops at the first failure
 * and returns a verdict with a sentence for the log. The order therefore settles which reason is
 * given when several rules fail: an expired feed with an old version is reported as expired. The
 * clock and the limits come in with the caller's values, so equal input gives an equal judgement.
 */
#include "update/feed_rules.h"

namespace orvella::update {
namespace {

constexpr size_t kMaxFileNameLength = 128;

// Compares ASCII ranges, so the locale has no influence and bytes from 0x80 up are refused whether
// char is signed or not.
bool IsFileNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '+';
}

}  // namespace

bool IsPlainFileName(const std::string& path) {
  // The test for a leading dot also stops "." and "..", whose characters the loop below would
  // accept.
  if (path.empty() || path.size() > kMaxFileNameLength || path[0] == '.') {
    return false;
  }
  for (char c : path) {
    if (!IsFileNameCharacter(c)) return false;
  }
  return true;
}

FeedJudgement JudgeFeed(const UpdateFeed& feed, const RunningCopy& copy) {
  const std::string offered = FormatAppVersion(feed.version);
  if (feed.app_id != copy.app_id) {
    return {FeedVerdict::kOtherApp,
            "the feed is for another app (" + feed.app_id + ")"};
  }
  if (feed.architecture != copy.architecture) {
    return {FeedVerdict::kOtherArchitecture,
            "the feed is for another architecture (" + feed.architecture + ")"};
  }
  // The moment of expiry already counts as expired: equal values are refused.
  if (feed.expires <= copy.now) {
    return {FeedVerdict::kExpired, "the feed expired (at " +
                                       std::to_string(feed.expires) + ", now " +
                                       std::to_string(copy.now) + ")"};
  }
  if (feed.version <= copy.version) {
    return {FeedVerdict::kNotNewer, "the feed's version " + offered +
                                        " is not newer than " +
                                        FormatAppVersion(copy.version)};
  }
  if (copy.failed && feed.version <= *copy.failed) {
    return {FeedVerdict::kFailedBefore,
            "version " + offered +
                " failed to install before; waiting for a newer one"};
  }
  if (!IsPlainFileName(feed.setup_path)) {
    return {FeedVerdict::kBadSetupPath,
            "the feed names its setup program by a path that is not a plain "
            "file name"};
  }
  if (feed.setup_size > copy.max_setup_size) {
    return {FeedVerdict::kSetupTooLarge,
            "the feed's setup program (" + std::to_string(feed.setup_size) +
                " bytes) is larger than " +
                std::to_string(copy.max_setup_size) + " bytes"};
  }
  return {FeedVerdict::kOffersUpdate, "version " + offered + " is available"};
}

}  // namespace orvella::update
