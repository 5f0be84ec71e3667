// The feed's signature check and SHA-256 through the system's CNG, on
// vectors made with openssl: a P-256 key pair, and the signature of a feed
// text by it (`openssl dgst -sha256 -sign`, DER turned into r || s).
#include "update/feed_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "update/sha256.h"

namespace orvella::update {
namespace {

using ::testing::HasSubstr;

// Takes two digits at a time and drops a lone last one: "0a1" gives the single byte 0x0A.
// std::stoi throws on text that does not start as a hex number.
std::string FromHex(const char* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    bytes.push_back(
        static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return bytes;
}

// `update/config/update_public_key.py` of the two public keys.
const std::string kKey = FromHex(
    "45435331200000004e4ecc92ac7e8c1995ad8d1456ca0447fb7be18e75bcbfc3473a9c79"
    "18af3db430dc15ce8af0a7651dc4f8c16bb93e0dd962f74a3e0f4a8ff8494cd7c452b8f4");
// Has the same 8-byte header as kKey, so it passes the header check and is refused only when the
// signature is verified.
const std::string kOtherKey = FromHex(
    "45435331200000003ebb031378e906b3effb598e53d8195c9771cd84e882a65148e74551"
    "2b0e8802edf909a64e9fdca657b197c820e801beead33f09f232333ace90a89ac4ad1253");
// The signature below covers exactly these bytes: a change here, even of a blank, needs a new
// kSignature.
constexpr char kFeed[] = R"({"app_id":"orvella-test","version":"1.0.7.0"})";
const std::string kSignature = FromHex(
    "aa1025b5851162db245fe1b5b36879772bdb675ac8a55bdcb92a33a90472b565"
    "1c4bf896861e14a64b6d38cd71547ad6b598f17855d5432f0b40df73e9cf6887");

// Points into |key|, so the string must outlive the use of the result.
const uint8_t* Blob(const std::string& key) {
  return reinterpret_cast<const uint8_t*>(key.data());
}

// The unchanged key, feed and signature must verify first; otherwise the refusals below could come
// from faulty vectors and would prove nothing.
TEST(FeedSignatureTest, VerifiesTheKeysSignatureOnly) {
  std::string error;
  EXPECT_TRUE(VerifyFeedSignature(Blob(kKey), kFeed, kSignature, &error))
      << error;

  struct Case {
    const char* name;
    std::string key;
    std::string feed;
    std::string signature;
    const char* reason;
  };
  std::string flipped_feed = kFeed;
  flipped_feed[10] ^= 0x01;
  std::string flipped_r = kSignature;
  // Byte 5 lies in r, the first 32 bytes; byte 63, changed below, is the last one of s.
  flipped_r[5] ^= 0x01;
  std::string flipped_s = kSignature;
  flipped_s[63] ^= 0x80;
  // Still 64 bytes with both numbers intact, so the size check passes and only the verification
  // can notice the order.
  std::string swapped = kSignature.substr(32) + kSignature.substr(0, 32);
  std::string bad_magic = kKey;
  // Damages the magic, so the header check answers before CNG is given the key.
  bad_magic[0] = 'X';
  // The DER row puts the start of a DER sequence over the first two bytes and keeps the length at
  // 64, so that it gets past the size check and fails in the verification. The row of 63 bytes
  // stops at the size check.
  const Case cases[] = {
      {"a flipped bit in the feed", kKey, flipped_feed, kSignature,
       "does not match"},
      {"a flipped bit in r", kKey, kFeed, flipped_r, "does not match"},
      {"a flipped bit in s", kKey, kFeed, flipped_s, "does not match"},
      {"r and s swapped", kKey, kFeed, swapped, "does not match"},
      {"another key", kOtherKey, kFeed, kSignature, "does not match"},
      {"a byte more of feed", kKey, std::string(kFeed) + " ", kSignature,
       "does not match"},
      {"a short signature", kKey, kFeed, kSignature.substr(0, 63),
       "not 64 bytes"},
      {"a DER signature", kKey, kFeed, "\x30\x44" + kSignature.substr(2),
       "does not match"},
      {"no signature", kKey, kFeed, "", "not 64 bytes"},
      {"a key of another kind", bad_magic, kFeed, kSignature,
       "not a P-256 public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(VerifyFeedSignature(Blob(c.key), c.feed, c.signature, &why));
    EXPECT_THAT(why, HasSubstr(c.reason));
  }
}

// The digest must not depend on how the input is divided among the calls of Update.
TEST(Sha256Test, KnownAnswersInAnyPieces) {
  // FIPS 180-2's examples, and a million 'a' in uneven pieces.
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Sha256> sha256 = Sha256::Make();
    ASSERT_TRUE(sha256);
    const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
    size_t done = 0;
    // The pieces grow as 1, 4, 13, 40, 121 and so on, so their ends fall at uneven places within
    // SHA-256's 64-byte blocks. For the empty input the loop does not run, and Finish is called
    // without any Update.
    for (size_t piece = 1; done < c.input.size(); piece = piece * 3 + 1) {
      // The last piece is cut to what is left: "abc" goes in as 1 byte and then 2.
      const size_t size = std::min(piece, c.input.size() - done);
      sha256->Update(data + done, size);
      done += size;
    }
    const Sha256Digest digest = sha256->Finish();
    // Compared as 32 raw bytes; a failure prints the input's size, since one input is a million
    // characters long.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest.data()), 32),
              FromHex(c.digest))
        << c.input.size();
  }
}

}  // namespace
}  // namespace orvella::update
