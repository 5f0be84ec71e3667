#include "shell/utils.h"

#include <windows.h>

#include <shellapi.h>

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

// Arguments are found exactly where the system's own split finds more than
// the program path: the split is then skipped only when it would give none.
TEST(CommandLineArgumentsTest, FindsArgumentsWhereTheSystemSplitDoes) {
  const wchar_t* const lines[] = {
      L"",
      L"orvella.exe",
      L"orvella.exe ",
      L"orvella.exe \t ",
      L"orvella.exe a",
      L"orvella.exe\ta",
      L"\"C:\\Program Files\\orvella\\orvella.exe\"",
      L"\"C:\\Program Files\\orvella\\orvella.exe\"  ",
      L"\"C:\\Program Files\\orvella\\orvella.exe\" --flag",
      L"\"C:\\Program Files\\orvella\\orvella.exe\"\"\"",
      L"\"C:\\a b\"c",
      L"\"unterminated path",
      L"\"unterminated path ",
      L"orvella.exe \"\"",
      L" leading",
  };
  for (const wchar_t* line : lines) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line, &argc);
    ASSERT_NE(argv, nullptr);
    LocalFree(argv);
    EXPECT_EQ(HasArgumentsAfterProgramPath(line), argc > 1)
        << "command line " << WideToUtf8(line);
  }
}

}  // namespace
