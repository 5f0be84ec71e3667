#include "shell/utils.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// WideToUtf8 converts well-formed UTF-16 whole and everything else to empty.
TEST(WideToUtf8Test, ConvertsWholeOrNothing) {
  struct Case {
    const wchar_t* input;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"orvella", "orvella"},
      {L"two words", "two words"},
      {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {L"\u20ac", "\xe2\x82\xac"},
      {L"\xd83d\xde00", "\xf0\x9f\x98\x80"},  // a surrogate pair
      {L"a\xd800z", ""},                      // unpaired high surrogate
      {L"a\xdc00z", ""},                      // unpaired low surrogate
      {L"\xd800", ""},                        // high surrogate at the end
      {L"\xde00\xd83d", ""},                  // pair in the wrong order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToUtf8(c.input), c.expected)
        << "input index " << (&c - cases);
  }
}

// A test process started without arguments sees none.
TEST(CommandLineArgumentsTest, SkipsTheProgramPath) {
  EXPECT_TRUE(CommandLineArguments().empty());
}

}  // namespace
