// The standard message format against hand-written bytes, with the exact
// diagnostic lines each case writes to standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "embedding/byte_buffer_streams.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec_serializer.h"
#include "embedding/standard_message_codec.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

// The newline is part of the text because the tests compare whole captured output. Two failed
// reads are expected as this string twice in a row.
const char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader\n";

// Collects what is written to std::cerr while it lives.
class CerrCapture {
 public:
  // Swaps the buffers in one step, since rdbuf(new) returns the old buffer. captured_ must stay
  // declared before saved_, because this initializer already uses it.
  CerrCapture() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
  // Runs before captured_ is destroyed, so std::cerr is never left pointing at a dead buffer.
  ~CerrCapture() { std::cerr.rdbuf(saved_); }
  // Empties the buffer as it returns the text, so in a loop each case is compared with its own
  // output and not with that of earlier cases.
  std::string Take() {
    std::string text = captured_.str();
    captured_.str("");
    return text;
  }

 private:
  std::ostringstream captured_;
  std::streambuf* saved_;
};

// Builds long expected messages from a short tag-and-size prefix and the string's raw bytes. The
// prefix is taken by value and extended in place.
Bytes Concat(Bytes head, const std::string& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Used for failure messages only. It stops after 64 bytes so that a mismatch in the 65536-byte
// string case stays readable. 0xfe gives 15 and 14, so it prints as "fe ".
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
    out += ' ';
  }
  if (bytes.size() > 64) out += "...";
  return out;
}

// Null selects the default serializer, so this is the same shared codec on each call.
const StandardMessageCodec& Codec() {
  return StandardMessageCodec::ForSerializer(nullptr);
}

class StandardCodecTest : public ::testing::Test {
 protected:
  // Copies the bytes out before the temporary pointer that owns them is destroyed at the end of
  // the expression.
  Bytes Encode(const EncodableValue& value) { return *Codec().Encode(value); }
  // An empty vector may have a null data(), and the codec answers null data with a null value
  // instead of reading. Tests of empty input must therefore pass their own pointer.
  std::unique_ptr<EncodableValue> Decode(const Bytes& bytes) {
    return Codec().Decode(bytes.data(), bytes.size());
  }

  // Captures from before the test body until after it. Output that a test does not Take() is
  // dropped without failing it.
  CerrCapture cerr_;
};

// One value and its only accepted encoding, checked in both directions.
struct RoundTripCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Values whose encoding is exact and which decode back to themselves with no
// diagnostic.
std::vector<RoundTripCase> RoundTripCases() {
  // The lengths sit on both sides of each change in the size field: 253 is the last to fit one
  // byte, 254 and 65535 use the marker 254 and two bytes, and 65536 needs the marker 255 and four
  // bytes.
  const std::string s253(253, 'x'), s254(254, 'y'), s65535(65535, 'z'),
      s65536(65536, 'w');
  // Padding counts from the start of the message, not of the value. A lone 1.5 has its tag at
  // offset 0 and seven zeros up to offset 8. Inside a list the tag sits at offset 2, so five zeros
  // reach the same offset. Multi-byte numbers are little-endian. Maps are written in key order
  // whatever the order of insertion, with int32 1 ahead of int64 1.
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32 -2", EncodableValue(int32_t{-2}), {3, 0xfe, 0xff, 0xff, 0xff}},
      {"int64",
       EncodableValue(int64_t{0x0102030405060708}),
       {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"1.5 alone",
       EncodableValue(1.5),
       {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"1.5 in a list",
       EncodableValue(ValueList{EncodableValue(1.5)}),
       {12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"string", EncodableValue("h\xc3\xa9"), {7, 3, 'h', 0xc3, 0xa9}},
      {"empty string", EncodableValue(""), {7, 0}},
      {"string 253", EncodableValue(s253), Concat({7, 253}, s253)},
      {"string 254", EncodableValue(s254), Concat({7, 254, 254, 0}, s254)},
      {"string 65535", EncodableValue(s65535),
       Concat({7, 254, 255, 255}, s65535)},
      {"string 65536", EncodableValue(s65536),
       Concat({7, 255, 0, 0, 1, 0}, s65536)},
      {"byte list", EncodableValue(Bytes{0, 255}), {8, 2, 0, 255}},
      {"int32 list after padding",
       EncodableValue(std::vector<int32_t>{1, -1}),
       {9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"int64 list",
       EncodableValue(std::vector<int64_t>{-2}),
       {10, 1, 0, 0, 0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff}},
      {"double list in a list",
       EncodableValue(ValueList{EncodableValue(std::vector<double>{2.0})}),
       {12, 1, 11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"float list",
       EncodableValue(std::vector<float>{1.0f}),
       {14, 1, 0, 0, 0, 0, 0x80, 0x3f}},
      {"empty int32 list ending a list",
       EncodableValue(ValueList{EncodableValue(std::vector<int32_t>{})}),
       // The size ends at offset 4: already aligned, so no pad follows.
       {12, 1, 9, 0}},
      {"empty int32 list alone is padded like any other",
       EncodableValue(std::vector<int32_t>{}),
       {9, 0, 0, 0}},
      // Regression: the pad after an empty list's size was left out, so the
      // 5 was read from inside the padding the reader skips.
      {"empty int32 list followed by a value",
       EncodableValue(ValueList{EncodableValue(),
                                EncodableValue(std::vector<int32_t>{}),
                                EncodableValue(5)}),
       {12, 3, 0, 9, 0, 0, 0, 0, 3, 5, 0, 0, 0}},
      {"map in key order",
       EncodableValue(ValueMap{{EncodableValue(2), EncodableValue("a")},
                               {EncodableValue(1), EncodableValue("b")}}),
       {13, 2, 3, 1, 0, 0, 0, 7, 1, 'b', 3, 2, 0, 0, 0, 7, 1, 'a'}},
      {"int32 and int64 1 as two keys",
       EncodableValue(
           ValueMap{{EncodableValue(int64_t{1}), EncodableValue()},
                    {EncodableValue(int32_t{1}), EncodableValue(true)}}),
       {13, 2, 3, 1, 0, 0, 0, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
}

// The decoder is given the expected bytes rather than the encoder's output, so matching mistakes
// in the two cannot cancel out.
TEST_F(StandardCodecTest, EncodesAndDecodesExactBytes) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value), c.bytes) << Hex(Encode(c.value));
    std::unique_ptr<EncodableValue> decoded = Decode(c.bytes);
    // Stops the test here on a null result, because the next line dereferences it.
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, c.value);
    // Covers the encoding and the decoding of this case together.
    EXPECT_EQ(cerr_.Take(), "");
  }
}

// Streams of another kind than the buffer streams: the serializer must give
// the same results through the plain virtual operations.
class PlainWriter : public ByteStreamWriter {
 public:
  // Each operation appends to the public vector, whose size doubles as the write position.
  void WriteByte(uint8_t byte) override { bytes.push_back(byte); }
  void WriteBytes(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
  }
  // Aligns by the total written so far: at size 3 an alignment of 8 adds five zeros, and at size 8
  // it adds none.
  void PadToAlignment(size_t alignment) override {
    while (bytes.size() % alignment != 0) WriteByte(0);
  }
  Bytes bytes;
};

// Forwards the reads to a buffer reader while hiding its type from the serializer. The malformed
// state of inner_ is not forwarded, so the tests check the flag raised on the wrapper itself.
class PlainReader : public ByteStreamReader {
 public:
  explicit PlainReader(const Bytes& bytes)
      : inner_(bytes.data(), bytes.size()) {}
  uint8_t ReadByte() override { return inner_.ReadByte(); }
  void ReadBytes(uint8_t* destination, size_t count) override {
    inner_.ReadBytes(destination, count);
  }
  void SkipToAlignment(size_t alignment) override {
    inner_.SkipToAlignment(alignment);
  }
  size_t BytesRemaining() const override { return inner_.BytesRemaining(); }

 private:
  ByteBufferStreamReader inner_;
};

// Calls the serializer directly, without the codec. A bad message therefore shows up in the
// stream's malformed flag and not as a null pointer.
TEST_F(StandardCodecTest, OtherStreamKindsGiveTheSameResults) {
  const StandardCodecSerializer& serializer =
      StandardCodecSerializer::GetInstance();
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    PlainWriter writer;
    serializer.WriteValue(c.value, &writer);
    EXPECT_EQ(writer.bytes, c.bytes);
    PlainReader reader(c.bytes);
    EXPECT_EQ(serializer.ReadTaggedValue(&reader), c.value);
    EXPECT_FALSE(reader.malformed());
  }
  // After the outer count of 3, five bytes remain. The inner list also declares 3 and uses the
  // last three zeros as its nulls, so the outer list's second and third elements have nothing
  // left.
  const Bytes shared_bytes = {12, 3, 12, 3, 0, 0, 0};
  PlainReader nested_counts(shared_bytes);
  // The returned value is dropped on purpose: for a malformed message only the flag counts.
  serializer.ReadTaggedValue(&nested_counts);
  EXPECT_TRUE(nested_counts.malformed());
  EXPECT_EQ(cerr_.Take(), "");
}

// These inputs are checked in the decoding direction only, since many are not what the encoder
// would write. A repeated map key, for example, is lost on decoding.
struct DecodeCase {
  const char* name;
  Bytes bytes;
  EncodableValue expected;
  std::string diagnostics;
};

// Lenient reads of the format: short reads read as zero, unknown types as
// null, and decoding goes on.
std::vector<DecodeCase> DecodeCases() {
  // A short read yields zero as a whole, not the part that was there: {3, 1, 0} gives 0 and not 1.
  // A short size likewise becomes 0, so {7, 254, 1} is an empty string. In {12, 3, 0, 9, 0, 3, 5,
  // 0, 0, 0} the inner size ends at offset 5 and aligning to 8 skips 3, 5, 0. The third element is
  // then the null at offset 8, and the last byte is ignored.
  return {
      {"empty int32 list alone aligns past the end",
       {9, 0},
       EncodableValue(std::vector<int32_t>{}),
       kInvalidRead},
      {"empty int32 list in a list",
       {12, 3, 0, 9, 0, 3, 5, 0, 0, 0},
       // The third element's type byte is read at offset 8 after aligning.
       EncodableValue(ValueList{EncodableValue(),
                                EncodableValue(std::vector<int32_t>{}),
                                EncodableValue()}),
       ""},
      {"short int32", {3, 1, 0}, EncodableValue(int32_t{0}), kInvalidRead},
      {"short double",
       {6, 0, 0, 0, 0, 0, 0, 0, 1},
       EncodableValue(0.0),
       kInvalidRead},
      {"double aligned past the end", {6}, EncodableValue(0.0), kInvalidRead},
      {"short two-byte size", {7, 254, 1}, EncodableValue(""), kInvalidRead},
      {"type 5 reads a string", {5, 2, '4', '2'}, EncodableValue("42"), ""},
      {"type 200",
       {200},
       EncodableValue(),
       "Unknown type in StandardCodecSerializer::ReadValueOfType: 200\n"},
      {"type 15 in a list consumes nothing more",
       {12, 2, 15, 1},
       EncodableValue(ValueList{EncodableValue(), EncodableValue(true)}),
       "Unknown type in StandardCodecSerializer::ReadValueOfType: 15\n"},
      {"duplicate map key: first wins",
       {13, 2, 7, 1, 'k', 3, 1, 0, 0, 0, 7, 1, 'k', 3, 2, 0, 0, 0},
       EncodableValue(ValueMap{{EncodableValue("k"), EncodableValue(1)}}),
       ""},
      {"unsorted map keys",
       {13, 3, 3, 3, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 3, 2, 0, 0, 0, 0},
       EncodableValue(ValueMap{{EncodableValue(1), EncodableValue()},
                               {EncodableValue(2), EncodableValue()},
                               {EncodableValue(3), EncodableValue()}}),
       ""},
      {"bytes after the value are ignored",
       {1, 0xff, 0xff},
       EncodableValue(true),
       ""},
      {"zero size", {}, EncodableValue(), kInvalidRead},
  };
}

TEST_F(StandardCodecTest, DecodesLenientlyWithExactDiagnostics) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    // A non-null pointer even for the empty case.
    const uint8_t none = 0;
    // Calls the codec directly instead of the fixture's Decode(). With null data the "zero size"
    // case would return early and never produce the diagnostic it expects.
    std::unique_ptr<EncodableValue> decoded = Codec().Decode(
        c.bytes.empty() ? &none : c.bytes.data(), c.bytes.size());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, c.expected);
    EXPECT_EQ(cerr_.Take(), c.diagnostics);
  }
}

// The size of 5 must not matter: the codec returns a null value before it creates a reader, so
// there is no failed read to report. A null value is not the null pointer that marks a malformed
// message.
TEST_F(StandardCodecTest, NullDataDecodesToNullWithoutReading) {
  std::unique_ptr<EncodableValue> decoded = Codec().Decode(nullptr, 5);
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->IsNull());
  EXPECT_EQ(cerr_.Take(), "");
}

TEST_F(StandardCodecTest, CustomValueWithoutExtensionIsWrittenAsNull) {
  const EncodableValue value(
      ValueList{EncodableValue(CustomValue(42)), EncodableValue(true)});
  // The null takes the custom value's place, so the count of 2 still matches the elements and the
  // true after it is still read correctly.
  EXPECT_EQ(Encode(value), (Bytes{12, 2, 0, 1}));
  EXPECT_EQ(cerr_.Take(),
            "Unhandled custom type in StandardCodecSerializer::WriteValue. "
            "Custom types require codec extensions.\n");
}

// Messages whose declared sizes the bytes cannot back give no value.
TEST_F(StandardCodecTest, RejectsSizesBeyondTheMessage) {
  // Some sizes fail at once. A map of 2 needs at least four bytes, one for each key and value, but
  // has three; two int32s need eight bytes after the padding but have seven. Other counts pass at
  // first and fail later: {13, 1, 7, 1, 'k'} has three bytes for one pair, but the key uses them
  // all. The counts of 2^32-1 must be refused from the bytes left, not by trying to build the
  // list.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"list of 2^32-1 in 12 bytes",
       {12, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0}},
      {"list of 3 with 2 bytes left", {12, 3, 0, 0}},
      {"map of 2 with 3 bytes left", {13, 2, 0, 0, 0}},
      {"string of 4 with 3 bytes left", {7, 4, 'a', 'b', 'c'}},
      {"byte list of 65536", {8, 255, 0, 0, 1, 0, 1, 2}},
      {"int32 list of 2 with 7 bytes after padding",
       {9, 2, 0, 0, 1, 0, 0, 0, 2, 0, 0}},
      {"non-empty float list aligned past the end", {14, 1}},
      {"int64 list of 2^32-1",
       {10, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"too long string deep in a list", {12, 1, 12, 1, 7, 9, 'x'}},
      // Each count alone fits in the bytes left, but the inner list uses the
      // bytes that the outer list's later elements need.
      {"nested counts sharing the same bytes", {12, 3, 12, 3, 0, 0, 0}},
      {"map value missing after its key", {13, 1, 7, 1, 'k'}},
      {"string eating the next element's type byte", {12, 2, 7, 2, 'a', 'b'}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Decode(bytes), nullptr);
    // Rejection is silent. An "Invalid read" line here would mean that a read was tried before the
    // size was checked.
    EXPECT_EQ(cerr_.Take(), "");
  }
  // The empty array's zero-length read past the end is reported as always;
  // then nothing is left for the second element.
  EXPECT_EQ(Decode({12, 2, 11, 0, 1}), nullptr);
  // The size ends at offset 4, and aligning to 8 passes the end of this five-byte message,
  // stepping over the trailing 1. Exactly one line is expected, so the missing second element must
  // be refused without another failed read.
  EXPECT_EQ(cerr_.Take(), kInvalidRead);
}

// Each level adds a list tag and a count of 1: depth 2 gives 12, 1, 12, 1, 0.
Bytes NestedLists(int depth) {
  Bytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  // The innermost null satisfies each count, so a refusal of these bytes can only come from their
  // depth.
  bytes.push_back(0);
  return bytes;
}

// The innermost value counts as a level too. With limit lists around it, the null would sit one
// level too deep.
TEST_F(StandardCodecTest, NestingIsLimited) {
  const int limit = StandardCodecSerializer::kMaxNestingDepth;
  // limit - 1 lists around a null: the null is at the deepest level allowed.
  std::unique_ptr<EncodableValue> deepest = Decode(NestedLists(limit - 1));
  ASSERT_NE(deepest, nullptr);
  // Whatever depth the decoder accepts must also encode back to the same bytes.
  EXPECT_EQ(*Codec().Encode(*deepest), NestedLists(limit - 1));
  EXPECT_EQ(Decode(NestedLists(limit)), nullptr);
  // Far beyond the limit, this shows that recursion stops at the limit and does not follow the
  // input down until the stack runs out.
  EXPECT_EQ(Decode(NestedLists(100000)), nullptr);
  EXPECT_EQ(cerr_.Take(), "");
}

// An extension that carries a Point under tag 128 as a list of two int32s
// and rejects the message when the value after its tag is not a list.
struct Point {
  int32_t x;
  int32_t y;
};

// Handles one extra tag and passes everything else to the base class. For a Point inside a list or
// map to work, the base must come back to these overrides for nested values, which
// ExtensionAppliesAtEveryDepth checks.
class PointSerializer : public StandardCodecSerializer {
 public:
  void WriteValue(const EncodableValue& value,
                  ByteStreamWriter* stream) const override {
    // Either lookup may give null: the first for a value that is not custom, the second for a
    // custom value of another type. Both cases go to the base class.
    const CustomValue* custom = value.GetIf<CustomValue>();
    const Point* point = custom ? custom->GetIf<Point>() : nullptr;
    if (point == nullptr) {
      // The qualified call is needed; an unqualified one would call this override again without
      // end.
      StandardCodecSerializer::WriteValue(value, stream);
      return;
    }
    // The tag goes first, then an ordinary list with its own tag 12. That list is not a custom
    // value, so the nested WriteValue takes the base path and the recursion ends.
    stream->WriteByte(128);
    WriteValue(EncodableValue(ValueList{EncodableValue(point->x),
                                        EncodableValue(point->y)}),
               stream);
  }

  // The tag has already been consumed when this runs, so the stream stands at the list that
  // follows 128.
  EncodableValue ReadValueOfType(uint8_t type,
                                 ByteStreamReader* stream) const override {
    if (type != 128)
      return StandardCodecSerializer::ReadValueOfType(type, stream);
    // Reads the next tag as well as its value. Going through ReadTaggedValue is also what holds a
    // chain of 128 tags to the nesting limit.
    EncodableValue fields = ReadTaggedValue(stream);
    const ValueList* list = fields.GetIf<ValueList>();
    if (list == nullptr) {
      // The flag makes the codec discard the whole message, so the null returned next is only a
      // filler.
      stream->MarkMalformed();
      return EncodableValue();
    }
    // Missing or non-int32 elements leave their coordinate at 0, and elements after the second are
    // ignored. A list holding only int32 7 gives the point (7, 0).
    Point point{0, 0};
    if (list->size() > 0 && (*list)[0].Holds<int32_t>()) {
      point.x = (*list)[0].Get<int32_t>();
    }
    if (list->size() > 1 && (*list)[1].Holds<int32_t>()) {
      point.y = (*list)[1].Get<int32_t>();
    }
    return EncodableValue(CustomValue(point));
  }
};

// The serializer is static because the codec table is keyed by its address and keeps borrowing it
// for the rest of the process.
const StandardMessageCodec& PointCodec() {
  static const PointSerializer serializer;
  return StandardMessageCodec::ForSerializer(&serializer);
}

TEST_F(StandardCodecTest, ExtensionAppliesAtEveryDepth) {
  const EncodableValue value(ValueMap{
      {EncodableValue("p"),
       EncodableValue(ValueList{EncodableValue(CustomValue(Point{1, -1}))})}});
  // Reads as a map of one pair, the key "p", a list of one, tag 128, then a list of two int32s, 1
  // and -1.
  const Bytes bytes = {13, 1, 7, 1, 'p', 12, 1,    128,  12,   2,
                       3,  1, 0, 0, 0,   3,  0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(*PointCodec().Encode(value), bytes);
  std::unique_ptr<EncodableValue> decoded =
      PointCodec().Decode(bytes.data(), bytes.size());
  ASSERT_NE(decoded, nullptr);
  // Refers into *decoded, so it is valid only while decoded lives.
  const EncodableValue& element =
      decoded->Get<ValueMap>().at(EncodableValue("p")).Get<ValueList>()[0];
  EXPECT_EQ(element.Get<CustomValue>().Get<Point>().x, 1);
  EXPECT_EQ(element.Get<CustomValue>().Get<Point>().y, -1);
  EXPECT_EQ(cerr_.Take(), "");
}

TEST_F(StandardCodecTest, ExtensionCanRejectTheWholeMessage) {
  // A tag 128 followed by an int32 instead of a list, inside a list.
  const Bytes not_a_list = {12, 2, 128, 3, 1, 0, 0, 0, 1};
  EXPECT_EQ(PointCodec().Decode(not_a_list.data(), not_a_list.size()), nullptr);
  // A chain of tags, each reading the next through ReadTaggedValue, is held
  // to the nesting limit.
  const Bytes chain(100000, 128);
  EXPECT_EQ(PointCodec().Decode(chain.data(), chain.size()), nullptr);
  EXPECT_EQ(cerr_.Take(), "");
}

// Null is replaced by the default instance before the table lookup, so both spellings find the
// same entry. A different serializer address gets a codec of its own.
TEST(StandardMessageCodecTest, OneSharedCodecPerSerializer) {
  const StandardMessageCodec& standard = StandardMessageCodec::ForSerializer();
  EXPECT_EQ(&standard, &StandardMessageCodec::ForSerializer(
                           &StandardCodecSerializer::GetInstance()));
  EXPECT_EQ(&PointCodec(), &PointCodec());
  EXPECT_NE(&PointCodec(), &standard);
}

TEST(ByteBufferStreamTest, ReaderAndWriterFollowTheirContract) {
  CerrCapture cerr;
  const uint8_t data[] = {1, 2, 3};
  ByteBufferStreamReader reader(data, sizeof(data));
  EXPECT_EQ(reader.ReadByte(), 1);
  uint8_t out[2] = {9, 9};
  reader.ReadBytes(out, 3);  // one too many: nothing changes
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(reader.location(), 1u);
  reader.ReadBytes(out, 2);  // exactly up to the end
  EXPECT_EQ(out[1], 3);
  // A read at the end returns 0 and leaves the location at 3.
  EXPECT_EQ(reader.ReadByte(), 0);
  EXPECT_EQ(reader.location(), 3u);
  // Skipping may move the location past the end, here to 8 of 3 bytes. BytesRemaining() must then
  // be 0 and not the huge number that an unsigned 3 - 8 would give.
  reader.SkipToAlignment(8);
  EXPECT_EQ(reader.location(), 8u);
  EXPECT_EQ(reader.BytesRemaining(), 0u);
  // One line for the oversized ReadBytes and one for the ReadByte at the end; the skip past the
  // end adds none.
  EXPECT_EQ(cerr.Take(), std::string(kInvalidRead) + kInvalidRead);

  // Bytes already in the buffer count towards alignment: after the 7, three zeros reach offset 4.
  // The later padding to 2 finds six bytes and adds nothing.
  Bytes buffer = {7};
  ByteBufferStreamWriter writer(&buffer);
  writer.PadToAlignment(4);
  writer.WriteBytes(data, 2);
  writer.PadToAlignment(2);
  EXPECT_EQ(buffer, (Bytes{7, 0, 0, 0, 1, 2}));
}

TEST(StandardCodecSerializerTest, SizeFieldBoundaries) {
  // Bare size fields without a type tag. 254 and 255 are markers when they come first, so the size
  // 254 itself already needs the three-byte form. The last case is the largest size that four
  // bytes can hold.
  const std::vector<std::pair<size_t, Bytes>> cases = {
      {0, {0}},
      {253, {253}},
      {254, {254, 254, 0}},
      {65535, {254, 255, 255}},
      {65536, {255, 0, 0, 1, 0}},
      {0xffffffffu, {255, 255, 255, 255, 255}},
  };
  const StandardCodecSerializer& serializer =
      StandardCodecSerializer::GetInstance();
  for (const auto& [size, bytes] : cases) {
    Bytes written;
    ByteBufferStreamWriter writer(&written);
    serializer.WriteSizeField(size, &writer);
    EXPECT_EQ(written, bytes) << size;
    ByteBufferStreamReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(serializer.ReadSizeField(&reader), size);
  }
}

}  // namespace
}  // namespace flutter
