/*
 * Checks the recogniser at the edges of the well-formed ranges, and the repair on text that mixes
 * good and bad bytes. Both tests are tables, and the byte count in the failure message helps to
 * find the case.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace firebase {
namespace {

TEST(Utf8SequenceLengthTest, RecognisesOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    size_t expected;
  };
  // The three-byte and four-byte failures each have a valid lead byte and are refused for their
  // second byte, except E6 97, which is refused for its length.
  const Case cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xE6\x97\xA5", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC0\xAF", 0},          // overlong
      {"\xE0\x80\x80", 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xE6\x97", 0},          // cut short
      {"\x80", 0},              // lone continuation byte
      {"\xFF", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.expected)
        << "sequence of " << c.bytes.size() << " bytes";
  }
}

TEST(WithInvalidUtf8ReplacedTest, ReplacesEachStrayByteAndKeepsTheRest) {
  // The last case gives explicit lengths because a std::string made from a bare literal would end
  // at the leading NUL.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9\xF0\x9F\x98\x80", "plain \xC3\xA9\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xE6\x97z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},  // cut short: two bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong
      {std::string("\0\x80", 2), std::string("\0\xEF\xBF\xBD", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithInvalidUtf8Replaced(c.in), c.out)
        << "input of " << c.in.size() << " bytes";
  }
}

}  // namespace
}  // namespace firebase
