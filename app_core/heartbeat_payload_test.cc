// The payload's JSON text and its packed form.
#include "app_core/heartbeat_payload.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app_core/testing/log_capture.h"
#include "util/base64.h"
#include "util/zlib.h"

namespace firebase {
namespace heartbeat {
namespace {

TEST(HeartbeatPayloadTest, JsonIsCompactWithKeysInByteOrder) {
  HeartbeatLog log;
  log.last_logged_date = "2024-01-02";  // not part of the payload
  log.heartbeats["b/2"] = {"2024-01-03"};
  log.heartbeats["a/1 c/3"] = {"2024-01-01", "2024-01-02"};
  EXPECT_EQ(MakePayloadJson(log),
            "{\"heartbeats\":[{\"agent\":\"a/1 c/3\",\"dates\":[\"2024-01-01\","
            "\"2024-01-02\"]},{\"agent\":\"b/2\",\"dates\":[\"2024-01-03\"]}],"
            "\"version\":\"2\"}");
  EXPECT_EQ(MakePayloadJson(HeartbeatLog()),
            "{\"heartbeats\":[],\"version\":\"2\"}");
}

TEST(HeartbeatPayloadTest, PackedTextIsWebSafeBase64WithoutPadding) {
  const std::string json = "{\"heartbeats\":[],\"version\":\"2\"}";
  const std::string packed = PackPayload(json);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(
      packed.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // A gzip stream starts with 1F 8B 08, which base64 writes as "H4sI".
  EXPECT_EQ(packed.substr(0, 4), "H4sI");
  EXPECT_EQ(UnpackPayload(packed), json);
  EXPECT_EQ(PackPayload(""), PackPayload(std::string()));
  EXPECT_EQ(UnpackPayload(PackPayload("")), "");
}

// Bytes in the gzip stream of |text|, as PackPayload compresses it.
size_t GzipSize(const std::string& text) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  std::vector<uint8_t> gzip(text.size() + text.size() / 1000 + 40);
  uint32_t length = static_cast<uint32_t>(gzip.size());
  EXPECT_EQ(zlib.Compress(gzip.data(), &length,
                          reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size())),
            Z_OK);
  return length;
}

// Hardly compressible texts of growing length, near the limit and up to the
// first whose encoding is too long: each one whose encoding is at most 1024
// characters comes back whole, the first beyond is refused. Base64 of 768
// bytes is exactly 1024 characters and that of 769 bytes 1026, so some seeds
// skip the limit itself; the search goes on until one reaches it.
TEST(HeartbeatPayloadTest, EncodedTextIsLimitedTo1024Characters) {
  constexpr size_t kGzipSizeAtLimit = kMaxPayloadLength / 4 * 3;
  bool seen_at_limit = false;
  for (unsigned seed = 1; seed <= 20 && !seen_at_limit; ++seed) {
    std::mt19937 random(seed);
    std::string json;
    const auto add_characters = [&](int count) {
      for (int i = 0; i < count; ++i) {
        json += static_cast<char>('!' + random() % 90);
      }
    };
    // 16 characters add less than 32 bytes to the stream.
    while (GzipSize(json) + 32 < kGzipSizeAtLimit) add_characters(16);
    for (;;) {
      add_characters(1);
      const size_t encoded_length = (4 * GzipSize(json) + 2) / 3;
      const std::string packed = PackPayload(json);
      if (encoded_length > kMaxPayloadLength) {
        EXPECT_EQ(packed, "") << encoded_length;
        break;
      }
      ASSERT_EQ(packed.size(), encoded_length) << json.size();
      EXPECT_EQ(UnpackPayload(packed), json);
      if (encoded_length == kMaxPayloadLength) seen_at_limit = true;
    }
  }
  EXPECT_TRUE(seen_at_limit);
}

TEST(HeartbeatPayloadTest, UnpackRefusesWhatIsNotAPackedPayload) {
  testing::ScopedLogCapture log;  // the decoders may report
  const std::string packed = PackPayload("{\"version\":\"2\"}");
  for (const std::string& bad :
       {std::string("not base64!"), std::string("QUJD"),  // "ABC", not gzip
        packed.substr(0, packed.size() - 4), std::string("A")}) {
    EXPECT_EQ(UnpackPayload(bad), "") << bad;
  }
  // Padding and the standard alphabet are accepted by the decoder.
  EXPECT_EQ(
      UnpackPayload(packed + std::string((4 - packed.size() % 4) % 4, '=')),
      "{\"version\":\"2\"}");
}

// A full payload is JSON many times its compressed size.
TEST(HeartbeatPayloadTest, WellCompressedPayloadsUnpack) {
  HeartbeatLog log;
  for (int day = 1; day <= 30; ++day) {
    log.heartbeats["fire-cpp/11.10.0 fire-cpp-arch/x86_64 flutter-fire-core/2"]
        .push_back("2024-01-" + std::string(day < 10 ? "0" : "") +
                   std::to_string(day));
  }
  const std::string json = MakePayloadJson(log);
  const std::string packed = PackPayload(json);
  ASSERT_FALSE(packed.empty());
  // Far more than the compressed size plus a thousandth plus 40 bytes.
  EXPECT_GT(json.size(), packed.size() * 3 / 4 + 40 + 100);
  EXPECT_EQ(UnpackPayload(packed), json);
  const std::string long_run(200000, 'a');
  EXPECT_EQ(UnpackPayload(PackPayload(long_run)), long_run);
}

TEST(HeartbeatPayloadTest, RecordedLengthsBeyondTheLimitAreRefused) {
  testing::ScopedLogCapture log;
  // Gzip of 1 MiB + 1 zero bytes: a valid stream whose length is over the
  // limit; and the same stream with its recorded length forged to 4 GiB - 1.
  std::string zeros(kMaxUnpackedPayloadSize + 1, '\0');
  ZLib zlib;
  zlib.EnableGzipFormat();
  std::vector<uint8_t> gzip(zeros.size());
  uint32_t length = static_cast<uint32_t>(gzip.size());
  ASSERT_EQ(zlib.Compress(gzip.data(), &length,
                          reinterpret_cast<const uint8_t*>(zeros.data()),
                          static_cast<uint32_t>(zeros.size())),
            Z_OK);
  std::string stream(gzip.begin(), gzip.begin() + length);
  std::string encoded;
  ASSERT_TRUE(Base64EncodeWebSafe(stream, &encoded));
  EXPECT_EQ(UnpackPayload(encoded), "");
  stream.replace(stream.size() - 4, 4, "\xff\xff\xff\xff");
  ASSERT_TRUE(Base64EncodeWebSafe(stream, &encoded));
  EXPECT_EQ(UnpackPayload(encoded), "");
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
