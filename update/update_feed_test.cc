// The feed's JSON text as packaging/update_feed.py writes it, and texts
// that are not a feed.
#include "update/update_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvella::update {
namespace {

using ::testing::HasSubstr;

// The first byte, 0x0d, and the last, 0x12, differ, so ReadsEveryMember can check both ends of the
// decoded digest.
constexpr char kSha256[] =
    "0d4e1a5b7c8f90123456789abcdef0123456789abcdef0123456789abcdef012";

// |members| lands in front of "published", so a text that is not empty must end with a comma.
// |setup_members| fills the inner braces alone and must not end with one.
std::string FeedText(const std::string& setup_members,
                     const std::string& members) {
  return R"({"app_id":"orvella-146A40A0-097A-4B6A-9340-970D3941993B",)"
         R"("architecture":"x64","expires":1707776000,)" +
         members + R"("published":1700000000,"setup":{)" + setup_members +
         R"(},"version":"1.0.7.0"})";
}

// There is no comma at the end, so a test can append a further member that starts with one.
std::string SetupMembers() {
  return std::string(R"("path":"orvella-1.0.7+0-windows-x64-setup.exe",)") +
         R"("sha256":")" + kSha256 + R"(","size":10485760)";
}

TEST(UpdateFeedTest, ReadsEveryMember) {
  std::string error;
  const std::optional<UpdateFeed> feed =
      ParseUpdateFeed(FeedText(SetupMembers(), ""), &error);
  ASSERT_TRUE(feed) << error;
  EXPECT_EQ(feed->app_id, "orvella-146A40A0-097A-4B6A-9340-970D3941993B");
  EXPECT_EQ(feed->architecture, "x64");
  EXPECT_EQ(FormatAppVersion(feed->version), "1.0.7.0");
  EXPECT_EQ(feed->published, 1700000000);
  EXPECT_EQ(feed->expires, 1707776000);
  EXPECT_EQ(feed->setup_path, "orvella-1.0.7+0-windows-x64-setup.exe");
  EXPECT_EQ(feed->setup_size, 10485760u);
  EXPECT_EQ(feed->setup_sha256[0], 0x0d);
  EXPECT_EQ(feed->setup_sha256[31], 0x12);
}

// Unknown members appear at both levels and in several shapes: a string, a number, and an object
// holding an array. The known members around them must still be read.
TEST(UpdateFeedTest, SkipsMembersOfALaterRelease) {
  std::string error;
  const std::optional<UpdateFeed> feed = ParseUpdateFeed(
      FeedText(SetupMembers() + R"(,"signed_by":{"key":[1,2]})",
               R"("notes":"https://example.com/notes","channel":2,)"),
      &error);
  ASSERT_TRUE(feed) << error;
  EXPECT_EQ(FormatAppVersion(feed->version), "1.0.7.0");
}

TEST(UpdateFeedTest, RefusesWhatIsNotAFeed) {
  const std::string sha = std::string(R"("sha256":")") + kSha256 + R"(")";
  const std::string path = R"("path":"orvella-1.0.7+0-windows-x64-setup.exe")";
  struct Case {
    std::string text;
    const char* reason;
  };
  // The reason shows which stage refused the text. A missing size reads as 0 and reaches the size
  // check, while -1 already fails in the parser because the size is unsigned. The digests cover
  // both tests in ReadSha256: "0d4e" has the wrong length, while 64 times 'A' or 'g' has the right
  // length but no accepted digit. The last text exceeds kMaxFeedSize through its notes alone, so
  // it is refused before any parsing.
  const Case cases[] = {
      {"", "does not parse"},
      {"not json", "does not parse"},
      {"[]", "does not parse"},
      {R"({"app_id":"a"})", "does not parse"},
      {FeedText(path + "," + sha, ""), "no size"},
      {FeedText(path + "," + sha + R"(,"size":0)", ""), "no size"},
      {FeedText(path + "," + sha + R"(,"size":-1)", ""), "does not parse"},
      {FeedText(path + R"(,"size":1)", ""), "does not parse"},
      {FeedText(sha + R"(,"size":1)", ""), "does not parse"},
      {FeedText(path + R"(,"size":1,"sha256":"0d4e")", ""), "SHA-256"},
      {FeedText(path + R"(,"size":1,"sha256":")" + std::string(64, 'A') + "\"",
                ""),
       "SHA-256"},
      {FeedText(path + R"(,"size":1,"sha256":")" + std::string(64, 'g') + "\"",
                ""),
       "SHA-256"},
      {R"({"app_id":"a","architecture":"x64","version":"1.0.7",)"
       R"("published":1,"expires":2,"setup":{)" +
           SetupMembers() + "}}",
       "not four numbers"},
      {R"({"app_id":"a","architecture":"x64","version":"1.0.7.0",)"
       R"("published":1,"expires":2})",
       "does not parse"},
      {R"({"app_id":"a","architecture":"x64","version":"1.0.7.0",)"
       R"("expires":2,"setup":{)" +
           SetupMembers() + "}}",
       "no publication time"},
      {R"({"app_id":"a","architecture":"x64","version":"1.0.7.0",)"
       R"("published":1,"expires":-2,"setup":{)" +
           SetupMembers() + "}}",
       "no publication time"},
      {R"({"app_id":7,"architecture":"x64","version":"1.0.7.0",)"
       R"("published":1,"expires":2,"setup":{)" +
           SetupMembers() + "}}",
       "does not parse"},
      {FeedText(SetupMembers(),
                R"("notes":")" + std::string(kMaxFeedSize, 'x') + "\","),
       "larger than"},
  };
  for (const Case& c : cases) {
    // The trace is cut to 200 characters because the last case is over 64 KiB long.
    SCOPED_TRACE(c.text.substr(0, 200));
    std::string error;
    EXPECT_FALSE(ParseUpdateFeed(c.text, &error));
    // Checking the reason as well keeps a case from passing because some other check refused it.
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
}

// The text is a valid feed up to the added NUL, so only the search for a NUL can refuse it. The
// NUL is pushed on afterwards because it has to count in the string's size.
TEST(UpdateFeedTest, RefusesATextWithANul) {
  std::string text = FeedText(SetupMembers(), "");
  text.push_back('\0');
  std::string error;
  EXPECT_FALSE(ParseUpdateFeed(text, &error));
  EXPECT_THAT(error, HasSubstr("does not parse"));
}

}  // namespace
}  // namespace orvella::update
