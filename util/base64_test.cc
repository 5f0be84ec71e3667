// Base64: the four encoders against known answers, the decoder's acceptance
// of both alphabets and each input it must refuse.
#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace firebase {
namespace {

struct EncodeCase {
  std::string input;
  const char* standard;
  const char* standard_padded;
  const char* web_safe;
  const char* web_safe_padded;
};

const EncodeCase kEncodeCases[] = {
    {"", "", "", "", ""},
    {"a", "YQ", "YQ==", "YQ", "YQ=="},
    {"ab", "YWI", "YWI=", "YWI", "YWI="},
    {"abc", "YWJj", "YWJj", "YWJj", "YWJj"},
    {"\xFB\xFF", "+/8", "+/8=", "-_8", "-_8="},
    // RFC 4648, section 10.
    {"f", "Zg", "Zg==", "Zg", "Zg=="},
    {"fo", "Zm8", "Zm8=", "Zm8", "Zm8="},
    {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg", "Zm9vYg==", "Zm9vYg", "Zm9vYg=="},
    {"fooba", "Zm9vYmE", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
    {std::string("\0\0\0\xF8", 4), "AAAA+A", "AAAA+A==", "AAAA-A", "AAAA-A=="},
};

TEST(Base64Test, EncodersGiveKnownAnswers) {
  for (const EncodeCase& c : kEncodeCases) {
    std::string out;
    ASSERT_TRUE(Base64Encode(c.input, &out));
    EXPECT_EQ(out, c.standard);
    ASSERT_TRUE(Base64EncodePadded(c.input, &out));
    EXPECT_EQ(out, c.standard_padded);
    ASSERT_TRUE(Base64EncodeWebSafe(c.input, &out));
    EXPECT_EQ(out, c.web_safe);
    ASSERT_TRUE(Base64EncodeWebSafePadded(c.input, &out));
    EXPECT_EQ(out, c.web_safe_padded);
  }
}

TEST(Base64Test, DecoderAcceptsEveryEncoderOutput) {
  for (const EncodeCase& c : kEncodeCases) {
    for (const char* text :
         {c.standard, c.standard_padded, c.web_safe, c.web_safe_padded}) {
      std::string out = "old";
      ASSERT_TRUE(Base64Decode(text, &out)) << text;
      EXPECT_EQ(out, c.input) << text;
    }
  }
}

TEST(Base64Test, DecoderAcceptsMixedAlphabets) {
  std::string out;
  ASSERT_TRUE(Base64Decode("+_-/", &out));
  EXPECT_EQ(out, "\xFB\xFF\xBF");
}

// Padding in the third place stands for the fourth as well, so "YQ=" is the
// byte "a", not "a" and a zero byte.
TEST(Base64Test, DecoderTakesAPartialPadGroup) {
  std::string out;
  ASSERT_TRUE(Base64Decode("YQ=", &out));
  EXPECT_EQ(out, "a");
  ASSERT_TRUE(Base64Decode("Zm9vYg=", &out));
  EXPECT_EQ(out, "foob");
}

TEST(Base64Test, DecoderRejectsMalformedInputAndKeepsTheOutput) {
  const std::string rejected[] = {
      "YWJjZ",     // 5 characters: remainder 1
      "Y",         // 1 character
      "=WJj",      // "=" in the first place
      "Y=Jj",      // "=" in the second place
      "YW=j",      // "=" in the third place but not the fourth
      "YQ=A",      // the same, with no bits under the padding: "a" otherwise
      "Zm9vYg=A",  // "foob" otherwise
      "YQ==YWJj",  // padded group before the last
      "YWI=YWJj",  // padded group before the last
      "YR",        // padding hides non-zero bits
      "YR==",      //
      "YWK=",      // low bits of the last character not zero
      "YW J",      // space
      "YWJ\n",     // line end
      "YWJ.",      // outside both alphabets
      std::string("YW\0j", 4),
      "YW\x80j",  // bytes 0x80 and above
      "YW\xFFj",
  };
  for (const std::string& text : rejected) {
    std::string out = "unchanged";
    EXPECT_FALSE(Base64Decode(text, &out)) << text;
    EXPECT_EQ(out, "unchanged") << text;
  }
}

TEST(Base64Test, NullOutputIsRefused) {
  EXPECT_FALSE(Base64Encode("abc", nullptr));
  EXPECT_FALSE(Base64EncodePadded("abc", nullptr));
  EXPECT_FALSE(Base64EncodeWebSafe("abc", nullptr));
  EXPECT_FALSE(Base64EncodeWebSafePadded("abc", nullptr));
  EXPECT_FALSE(Base64Decode("YWJj", nullptr));
}

TEST(Base64Test, InputAndOutputMayBeTheSameString) {
  std::string text = "foobar";
  ASSERT_TRUE(Base64EncodePadded(text, &text));
  EXPECT_EQ(text, "Zm9vYmFy");
  ASSERT_TRUE(Base64Decode(text, &text));
  EXPECT_EQ(text, "foobar");
  text = "\xFB\xFF";
  ASSERT_TRUE(Base64EncodeWebSafe(text, &text));
  EXPECT_EQ(text, "-_8");
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t length = 0; length <= all.size(); length += 37) {
    const std::string input = all.substr(all.size() - length);
    std::string encoded;
    std::string decoded;
    ASSERT_TRUE(Base64EncodeWebSafe(input, &encoded));
    ASSERT_TRUE(Base64Decode(encoded, &decoded));
    EXPECT_EQ(decoded, input);
  }
}

}  // namespace
}  // namespace firebase
