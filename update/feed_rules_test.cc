// The rules a checked feed must pass, one case per rule, in the order
// they are applied.
#include "update/feed_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace orvella::update {
namespace {

using ::testing::HasSubstr;

constexpr char kAppId[] = "orvella-146A40A0-097A-4B6A-9340-970D3941993B";

// A feed that passes all the rules against Running(), so that a case changing one value meets the
// rule it is meant for. It expires 7776000 seconds, or 90 days, after it was published.
UpdateFeed Offered() {
  UpdateFeed feed;
  feed.app_id = kAppId;
  feed.architecture = "x64";
  feed.version = *ParseAppVersion("1.0.7.0");
  feed.published = 1700000000;
  feed.expires = 1707776000;
  feed.setup_path = "orvella-1.0.7+0-windows-x64-setup.exe";
  feed.setup_size = 10 << 20;
  return feed;
}

// The clock stands 100 seconds after the feed's publication, long before its expiry, and the limit
// of 1 GiB is far above the feed's 10 MiB setup program.
RunningCopy Running() {
  RunningCopy copy;
  copy.app_id = kAppId;
  copy.architecture = "x64";
  copy.version = *ParseAppVersion("1.0.6.7");
  copy.now = 1700000100;
  copy.max_setup_size = 1 << 30;
  return copy;
}

// Checking a piece of the reason as well as the verdict makes sure that the deciding values reach
// the log sentence, in the right places.
TEST(FeedRulesTest, EachRuleRefusesWithItsReason) {
  struct Case {
    const char* name;
    // Gets both sides by reference, since some rules are broken by changing the feed and others by
    // changing what the copy knows.
    std::function<void(UpdateFeed&, RunningCopy&)> change;
    FeedVerdict verdict;
    const char* reason;
  };
  // The first row changes nothing and shows that the starting pair passes; without it, a refusal
  // below could come from the fixtures themselves.
  const Case cases[] = {
      {"newer", [](UpdateFeed&, RunningCopy&) {}, FeedVerdict::kOffersUpdate,
       "version 1.0.7.0 is available"},
      {"another app id",
       [](UpdateFeed& f, RunningCopy&) { f.app_id = "orvella-other"; },
       FeedVerdict::kOtherApp, "another app (orvella-other)"},
      {"app id differing in case",
       [](UpdateFeed& f, RunningCopy&) { f.app_id[0] = 'O'; },
       FeedVerdict::kOtherApp, "another app"},
      {"another architecture",
       [](UpdateFeed& f, RunningCopy&) { f.architecture = "arm64"; },
       FeedVerdict::kOtherArchitecture, "another architecture (arm64)"},
      {"expired", [](UpdateFeed&, RunningCopy& c) { c.now = 1707776000; },
       FeedVerdict::kExpired, "expired (at 1707776000, now 1707776000)"},
      {"the same version",
       [](UpdateFeed& f, RunningCopy& c) { c.version = f.version; },
       FeedVerdict::kNotNewer, "1.0.7.0 is not newer than 1.0.7.0"},
      {"an older version",
       [](UpdateFeed& f, RunningCopy&) {
         f.version = *ParseAppVersion("1.0.6.6");
       },
       FeedVerdict::kNotNewer, "1.0.6.6 is not newer than 1.0.6.7"},
      {"the version that failed",
       [](UpdateFeed& f, RunningCopy& c) { c.failed = f.version; },
       FeedVerdict::kFailedBefore, "1.0.7.0 failed to install before"},
      {"older than the version that failed",
       [](UpdateFeed&, RunningCopy& c) {
         c.failed = *ParseAppVersion("1.0.8.0");
       },
       FeedVerdict::kFailedBefore, "failed to install before"},
      {"newer than the version that failed",
       [](UpdateFeed&, RunningCopy& c) {
         c.failed = *ParseAppVersion("1.0.6.9");
       },
       FeedVerdict::kOffersUpdate, "available"},
      {"a folder in the path",
       [](UpdateFeed& f, RunningCopy&) { f.setup_path = "../setup.exe"; },
       FeedVerdict::kBadSetupPath, "not a plain file name"},
      {"too large",
       [](UpdateFeed& f, RunningCopy& c) {
         // One byte under the offered size, the largest limit that still refuses; a limit equal to
         // the size would pass.
         c.max_setup_size = f.setup_size - 1;
       },
       FeedVerdict::kSetupTooLarge, "(10485760 bytes) is larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are made afresh for each row, so no change carries over to the next.
    UpdateFeed feed = Offered();
    RunningCopy copy = Running();
    c.change(feed, copy);
    const FeedJudgement judgement = JudgeFeed(feed, copy);
    EXPECT_EQ(judgement.verdict, c.verdict);
    EXPECT_THAT(judgement.reason, HasSubstr(c.reason));
  }
}

TEST(FeedRulesTest, PlainFileNamesOnly) {
  for (const char* name :
       {"orvella-1.0.7+0-windows-x64-setup.exe", "setup.exe", "a_b.EXE"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  // Among these are separators of both kinds, a drive's colon, query and fragment marks, a blank,
  // a percent escape and bytes outside ASCII.
  for (const char* name :
       {"", ".", "..", ".hidden.exe", "dir/setup.exe", "..\\setup.exe",
        "C:setup.exe", "setup.exe?x=1", "setup.exe#x", "set up.exe",
        "%2e%2e/setup.exe", "//host/setup.exe", "s\xc3\xa9tup.exe"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
  // The limit is inclusive: of two names made only of accepted characters, 128 pass and 129 do
  // not.
  EXPECT_TRUE(IsPlainFileName(std::string(128, 'a')));
  EXPECT_FALSE(IsPlainFileName(std::string(129, 'a')));
}

}  // namespace
}  // namespace orvella::update
