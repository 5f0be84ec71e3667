/*
 * Checks both conversions and SplitString against fixed inputs. The conversion tests run unchanged
 * on each platform, so where the wide form differs they compare only the UTF-8 that comes back.
 */
#include "util/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace firebase {
namespace {

TEST(TextConversionTest, EmptyInputGivesEmptyOutputAndNoMessage) {
  // A preset value shows that the message is not even cleared, which an empty string could not
  // show.
  std::string error = "untouched";
  EXPECT_EQ(NativeToUtf8(L"", 0, &error), "");
  EXPECT_EQ(Utf8ToNative("", &error), L"");
  EXPECT_EQ(error, "untouched");
}

TEST(TextConversionTest, RoundTripsBasicMultilingualText) {
  const std::string utf8 = "heartbeats-caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";
  const std::wstring native = Utf8ToNative(utf8);
  EXPECT_EQ(native, L"heartbeats-caf\u00E9-\u65E5\u672C");
  EXPECT_EQ(NativeToUtf8(native.data(), static_cast<int>(native.size())), utf8);
}

TEST(TextConversionTest, SupplementaryCharacterRoundTrips) {
  const std::string utf8 = "\xF0\x9F\x98\x80";  // U+1F600
  // The wide form is two UTF-16 units on Windows and one UTF-32 unit elsewhere, so its length is
  // not checked.
  const std::wstring native = Utf8ToNative(utf8);
  EXPECT_EQ(NativeToUtf8(native.data(), static_cast<int>(native.size())), utf8);
}

TEST(TextConversionTest, MalformedUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string input;
    std::wstring expected;
  };
  // The literal in the first case is split because "\xFFb" would be read as one longer hex escape.
  // E6 97 is one truncated sequence and gives one U+FFFD, while neither C0 nor AF can start a
  // sequence, so that pair gives two.
  const Case cases[] = {
      {"a\xFF"
       "b",
       L"a\uFFFDb"},        // invalid lead byte
      {"\xC3", L"\uFFFD"},  // truncated sequence
      {"\xE6\x97"
       "x",
       L"\uFFFDx"},                   // truncated, then ASCII
      {"\xC0\xAF", L"\uFFFD\uFFFD"},  // overlong encoding
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Utf8ToNative(c.input, &error), c.expected)
        << "input of " << c.input.size() << " bytes";
    EXPECT_EQ(error, "");
  }
}

TEST(SplitStringTest, DropsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("x//y/", '/'), (V{"x", "y"}));
  EXPECT_EQ(SplitString("/a/b", '/'), (V{"a", "b"}));
  EXPECT_EQ(SplitString("abc", '/'), (V{"abc"}));
  EXPECT_EQ(SplitString("///", '/'), V{});
  EXPECT_EQ(SplitString("", '/'), V{});
}

}  // namespace
}  // namespace firebase
