// GzipHeaderParser: every optional section, whole and in pieces, and the
// inputs it must refuse.
#include "util/gzip_header_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "util/internal/log_capture.h"

namespace firebase {
namespace {

using Bytes = std::vector<uint8_t>;

// One header layout; |what| names it in failure messages, since the tests loop over all the cases.
struct HeaderCase {
  const char* what;
  Bytes header;  // followed by deflate data in the test
};

// Fixed part: magic, method, |flags|, time 1 2 3 4, extra flags, system.
Bytes Fixed(uint8_t flags) {
  return {0x1F, 0x8B, 0x08, flags, 1, 2, 3, 4, 0, 3};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The bytes are picked to expose wrong skipping. The 300-byte extra field needs both length bytes
// and repeats the first magic byte. In the last case, flags 0x1E announce all four sections, and
// the extra field's two data bytes are zeros, which would pass for an empty name and comment if
// they were not skipped by count.
std::vector<HeaderCase> Cases() {
  return {
      {"no sections", Fixed(0x00)},
      {"ignored flag bits", Fixed(0xE1)},
      {"name", Join({Fixed(0x08), {'f', 'i', 'l', 'e', 0}})},
      {"empty name", Join({Fixed(0x08), {0}})},
      {"comment", Join({Fixed(0x10), {'h', 'i', 0}})},
      {"header CRC", Join({Fixed(0x02), {0xAB, 0xCD}})},
      {"extra field", Join({Fixed(0x04), {3, 0, 'x', 'y', 'z'}})},
      {"empty extra field", Join({Fixed(0x04), {0, 0}})},
      {"long extra field", Join({Fixed(0x04), {0x2C, 0x01}, Bytes(300, 0x1F)})},
      {"every section",
       Join({Fixed(0x1E), {2, 0, 0, 0}, {'n', 0}, {'c', 0}, {0x12, 0x34}})},
  };
}

// Appended so that a parser reading too far reports a later end. Its zero byte would also stop a
// name search that ran past the header.
const Bytes kDeflateData = {0x03, 0x00, 0xAA};

// With data after the header, the parser has to stop by reaching kDoneState, not by running out of
// input.
TEST(GzipHeaderParserTest, FindsTheEndOfEachHeaderInOneRead) {
  for (const HeaderCase& c : Cases()) {
    const Bytes stream = Join({c.header, kDeflateData});
    GzipHeaderParser parser;
    const uint8_t* end = nullptr;
    ASSERT_EQ(
        parser.ReadMore(stream.data(), static_cast<int>(stream.size()), &end),
        GzipHeaderParser::kCompleteHeader)
        << c.what;
    EXPECT_EQ(end - stream.data(), static_cast<std::ptrdiff_t>(c.header.size()))
        << c.what;
  }
}

// One byte per call makes every state survive a return, including the middle of the extra length,
// the names and the CRC.
TEST(GzipHeaderParserTest, FindsTheEndOfEachHeaderFedByteByByte) {
  for (const HeaderCase& c : Cases()) {
    const Bytes stream = Join({c.header, kDeflateData});
    GzipHeaderParser parser;
    size_t fed = 0;
    GzipHeaderParser::Status status = GzipHeaderParser::kIncompleteHeader;
    const uint8_t* end = nullptr;
    // A header without sections is complete as soon as its 10 fixed bytes
    // are in; one with sections only when the last of them has been read.
    while (status == GzipHeaderParser::kIncompleteHeader &&
           fed < stream.size()) {
      status = parser.ReadMore(&stream[fed], 1, &end);
      ++fed;
    }
    ASSERT_EQ(status, GzipHeaderParser::kCompleteHeader) << c.what;
    // Completion must come with the header's last byte: one call later would mean that a data byte
    // was needed to notice the end.
    EXPECT_EQ(fed, c.header.size()) << c.what;
    // Each call gets a one-byte input, so the end is one past the byte just fed.
    EXPECT_EQ(end, stream.data() + c.header.size()) << c.what;
  }
}

TEST(GzipHeaderParserTest, HeaderCutInsideASectionIsIncomplete) {
  for (const HeaderCase& c : Cases()) {
    // Cuts run from an empty read to one byte short of the full header; for the 15-byte "name"
    // case that is 0 to 14.
    for (size_t length = 0; length < c.header.size(); ++length) {
      if (length >= 10 && c.header[3] == 0x00) continue;  // nothing to wait for
      if (length >= 10 && c.header[3] == 0xE1) continue;
      GzipHeaderParser parser;
      const uint8_t* end = nullptr;
      EXPECT_EQ(
          parser.ReadMore(c.header.data(), static_cast<int>(length), &end),
          GzipHeaderParser::kIncompleteHeader)
          << c.what << " cut at " << length;
    }
  }
}

TEST(GzipHeaderParserTest, RejectsWrongMagicOrMethod) {
  // Each of the first three breaks one byte after a valid start, so each reaches a different
  // check; the last fails at once.
  const Bytes wrong[] = {{0x1E, 0x8B, 0x08},
                         {0x1F, 0x8C, 0x08},
                         {0x1F, 0x8B, 0x07},
                         {'P', 'K', 3, 4}};
  for (const Bytes& bytes : wrong) {
    GzipHeaderParser parser;
    const uint8_t* end = nullptr;
    EXPECT_EQ(
        parser.ReadMore(bytes.data(), static_cast<int>(bytes.size()), &end),
        GzipHeaderParser::kInvalidHeader);
  }
}

// Stops the first header halfway, because only then does leftover state matter: without Reset, the
// second header's bytes would be read as sections of the first.
TEST(GzipHeaderParserTest, ResetStartsANewHeader) {
  const Bytes header = Fixed(0x08);  // name announced, not yet read
  GzipHeaderParser parser;
  const uint8_t* end = nullptr;
  EXPECT_EQ(parser.ReadMore(header.data(), 10, &end),
            GzipHeaderParser::kIncompleteHeader);
  // The tenth byte moves the state from 9 to 10, where the announced name keeps the header
  // incomplete.
  EXPECT_EQ(parser.state(), 10);
  parser.Reset();
  EXPECT_EQ(parser.state(), 0);
  const Bytes plain = Fixed(0x00);
  EXPECT_EQ(parser.ReadMore(plain.data(), 10, &end),
            GzipHeaderParser::kCompleteHeader);
}

TEST(GzipHeaderParserTest, NegativeLengthIsAnAssertion) {
  // Must be installed before the call: under the default sink an assert-level message ends the
  // process.
  internal::LogCapture log;
  GzipHeaderParser parser;
  const uint8_t byte = 0x1F;
  const uint8_t* end = nullptr;
  EXPECT_EQ(parser.ReadMore(&byte, -1, &end), GzipHeaderParser::kInvalidHeader);
  EXPECT_THAT(log.messages(), ::testing::ElementsAre(::testing::Pair(
                                  kSeverityAssert, "inbuf_len >= 0")));
}

}  // namespace
}  // namespace firebase
