// ZLib: the gzip framing byte for byte, buffer-size failures and recovery,
// stream reuse, decompression of bad input, and the allocating path.
#include "util/zlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "util/internal/log_capture.h"

// The test program counts array allocations, to show that a size stored in a
// gzip footer does not decide how much memory is taken.
namespace {
// High-water mark in bytes, so one huge request stands out however many small ones surround it.
// Vectors allocate through plain operator new, so the Bytes buffers of these tests do not raise
// it; new T[n] does. Atomic because any thread may allocate.
std::atomic<size_t> g_largest_array_allocation{0};
void NoteArrayAllocation(std::size_t size) {
  size_t seen = g_largest_array_allocation.load();
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has recorded one at least as large. With seen 100 and size 300, a concurrent store of 500
  // makes the exchange fail, and the next comparison stops the loop.
  while (size > seen &&
         !g_largest_array_allocation.compare_exchange_weak(seen, size)) {
  }
}
}  // namespace

// Replaces the global form for the whole program, so array allocations inside ZLib are counted
// too. malloc(0) may return null, which would look like exhaustion, so a size of 0 asks for 1
// byte.
void* operator new[](std::size_t size) {
  NoteArrayAllocation(size);
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
// This form reports failure by returning null instead of throwing. It is replaced as well so that
// nothrow requests are counted and their blocks also come from malloc.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  NoteArrayAllocation(size);
  return std::malloc(size > 0 ? size : 1);
}
// The blocks come from malloc, so each matching delete[] form has to be replaced too and end in
// free; mixing the two allocators would corrupt the heap.
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace firebase {
namespace {

using Bytes = std::vector<uint8_t>;
using internal::LogCapture;
using ::testing::ElementsAreArray;
using ::testing::Pair;

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Text that compresses well, and bytes that do not.
Bytes Repetitive(size_t size) {
  Bytes bytes(size);
  // The literal has 10 characters before its NUL, so i % 10 picks 0 to 9 and the NUL never enters
  // the data.
  for (size_t i = 0; i < size; ++i) bytes[i] = "heartbeat-"[i % 10];
  return bytes;
}
// A linear congruential generator with a fixed seed, so each run sees the same bytes. The unsigned
// state wraps modulo 2^32, and bits 16 to 23 are taken because the lowest bits of such a generator
// repeat after short periods. The first state is 3554416254, which gives the byte 0xDC.
Bytes Noise(size_t size) {
  Bytes bytes(size);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

// Compresses |input| into a buffer of |capacity| bytes; the result code goes
// to |*result| and the produced bytes are returned.
Bytes CompressWith(ZLib& zlib, const Bytes& input, uint32_t capacity,
                   int* result) {
  Bytes output(capacity);
  uint32_t length = capacity;
  *result = zlib.Compress(output.data(), &length, input.data(),
                          static_cast<uint32_t>(input.size()));
  // A failed Compress may leave the buffer partly written, so its content is dropped. Callers
  // check *result before they index into the returned bytes.
  output.resize(*result == Z_OK ? length : 0);
  return output;
}

// Uses a new object per call, which makes the result a reference for comparing streams from reused
// objects. A failure is recorded but does not stop the test; the caller then gets empty bytes.
Bytes GzipOf(const Bytes& input) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  int result = Z_OK;
  // For 5000 input bytes this is 5000 + 5 + 40 = 5045. Of the spare room, 18 bytes go to the gzip
  // header and footer and the rest covers deflate's block overhead on data that does not shrink.
  const uint32_t capacity =
      static_cast<uint32_t>(input.size() + input.size() / 1000 + 40);
  Bytes output = CompressWith(zlib, input, capacity, &result);
  EXPECT_EQ(result, Z_OK);
  return output;
}

int UncompressWith(ZLib& zlib, const Bytes& input, uint32_t capacity,
                   Bytes* output) {
  // Zeroing the whole buffer keeps bytes of an earlier call from passing as output of this one,
  // which matters when the same vector is used again after a failure.
  output->assign(capacity, 0);
  uint32_t length = capacity;
  const int result = zlib.Uncompress(output->data(), &length, input.data(),
                                     static_cast<uint32_t>(input.size()));
  output->resize(result == Z_OK ? length : 0);
  return result;
}

const uint8_t kGzipHeader[] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x02, 0xFF};

TEST(ZLibCompressTest, EmptyInputGivesTwentyByteGzip) {
  EXPECT_THAT(GzipOf(Bytes()),
              ElementsAreArray({0x1F, 0x8B, 0x08, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x02, 0xFF,  // header
                                0x03, 0x00,                 // empty final block
                                0x00, 0x00, 0x00, 0x00,     // CRC-32
                                0x00, 0x00, 0x00, 0x00}));  // length
}

TEST(ZLibCompressTest, StoredBlockCarriesCrcAndLengthLittleEndian) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  // Level 0 makes deflate store the data, so the expected bytes do not depend on how zlib searches
  // for matches. The stream is 10 + 6 + 8 = 24 bytes.
  zlib.SetCompressionLevel(0);
  int result = Z_OK;
  EXPECT_THAT(CompressWith(zlib, ToBytes("a"), 64, &result),
              ElementsAreArray(
                  {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF,
                   // final stored block: length 1, ~length, "a"
                   0x01, 0x01, 0x00, 0xFE, 0xFF, 0x61,
                   // CRC-32 of "a" is 0xE8B7BE43
                   0x43, 0xBE, 0xB7, 0xE8, 0x01, 0x00, 0x00, 0x00}));
}

TEST(ZLibCompressTest, HeaderIsFixedWhateverTheLevel) {
  const Bytes input = Repetitive(3000);
  for (int level : {-1, 0, 1, 6, 9}) {
    ZLib zlib;
    zlib.EnableGzipFormat();
    zlib.SetCompressionLevel(level);
    int result = Z_OK;
    const Bytes output = CompressWith(zlib, input, 4000, &result);
    // Has to be fatal: a failed CompressWith returns an empty vector, and the comparison below
    // would read ten bytes past its start.
    ASSERT_EQ(result, Z_OK) << "level " << level;
    EXPECT_TRUE(std::equal(std::begin(kGzipHeader), std::end(kGzipHeader),
                           output.begin()))
        << "level " << level;
  }
}

// The empty gzip stream needs exactly 20 bytes: with less room the header
// (up to 10), the deflate data (11-12) or the footer (13-19) does not fit.
TEST(ZLibCompressTest, EveryBufferShortOfTwentyBytesFailsThenRecovers) {
  // One object serves the whole loop, so each round also shows that the failure before it left
  // nothing behind. The exact fit at 20 then has to succeed on that same object.
  ZLib zlib;
  zlib.EnableGzipFormat();
  for (uint32_t capacity = 0; capacity < 20; ++capacity) {
    int result = Z_OK;
    CompressWith(zlib, Bytes(), capacity, &result);
    EXPECT_EQ(result, Z_BUF_ERROR) << "capacity " << capacity;
  }
  int result = Z_OK;
  EXPECT_EQ(CompressWith(zlib, Bytes(), 20, &result).size(), 20u);
  EXPECT_EQ(result, Z_OK);
}

TEST(ZLibCompressTest, SmallBufferIsNotWrittenBeforeTheHeaderFits) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  // Ten bytes would hold the gzip header but are one short of the 11 that Compress needs to start.
  // The 0xAA fill differs from the header's first byte 0x1F, so a header written before the size
  // check would be seen.
  Bytes output(10, 0xAA);
  uint32_t length = 10;
  const uint8_t input[] = {1, 2, 3};
  EXPECT_EQ(zlib.Compress(output.data(), &length, input, 3), Z_BUF_ERROR);
  EXPECT_EQ(output, Bytes(10, 0xAA));
}

TEST(ZLibCompressTest, FailedCompressIsFollowedByAFreshStream) {
  const Bytes input = Noise(5000);
  ZLib zlib;
  zlib.EnableGzipFormat();
  int result = Z_OK;
  // Noise hardly shrinks, so 5000 bytes run out of the 2000 byte buffer in the middle of the
  // stream, after compression has begun. The second call has room, and a checksum, length or
  // window left from the first would make its output differ from GzipOf.
  CompressWith(zlib, input, 2000, &result);
  ASSERT_EQ(result, Z_BUF_ERROR);
  const Bytes recovered = CompressWith(zlib, input, 6000, &result);
  ASSERT_EQ(result, Z_OK);
  EXPECT_EQ(recovered, GzipOf(input));
}

TEST(ZLibCompressTest, ReusedObjectGivesIdenticalOutput) {
  const Bytes first = Repetitive(700);
  const Bytes second = Noise(300);
  ZLib zlib;
  zlib.EnableGzipFormat();
  int result = Z_OK;
  // The third call follows different data and the fourth follows identical data. Window content
  // carried over would show in either, since deflate could then refer back to bytes of the
  // previous input.
  const Bytes a1 = CompressWith(zlib, first, 1000, &result);
  const Bytes b1 = CompressWith(zlib, second, 1000, &result);
  const Bytes a2 = CompressWith(zlib, first, 1000, &result);
  const Bytes a3 = CompressWith(zlib, first, 1000, &result);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(a2, a3);
  EXPECT_EQ(a1, GzipOf(first));
  EXPECT_EQ(b1, GzipOf(second));
}

TEST(ZLibCompressTest, LevelChangeOnAReusedStreamMatchesAFreshObject) {
  const Bytes input = Repetitive(20000);
  ZLib reused;
  // The order moves both down and up between levels, including 0, which stores without matching.
  // The 30000 byte capacity leaves room for that case, where the 20000 input bytes do not shrink.
  for (int level : {9, 1, 0, 6}) {
    reused.SetCompressionLevel(level);
    ZLib fresh;
    fresh.SetCompressionLevel(level);
    int result = Z_OK;
    const Bytes from_reused = CompressWith(reused, input, 30000, &result);
    ASSERT_EQ(result, Z_OK);
    // The result code of the fresh object needs no check of its own: a failure returns empty
    // bytes, which cannot equal the non-empty stream of the reused object.
    EXPECT_EQ(from_reused, CompressWith(fresh, input, 30000, &result))
        << "level " << level;
  }
}

TEST(ZLibCompressTest, InvalidLevelIsAStreamError) {
  ZLib zlib;
  // zlib accepts levels -1 to 9. The setter returns nothing, so the bad value first shows as the
  // result of the next Compress.
  zlib.SetCompressionLevel(42);
  int result = Z_OK;
  CompressWith(zlib, ToBytes("x"), 100, &result);
  EXPECT_EQ(result, Z_STREAM_ERROR);
}

struct Framing {
  const char* name;
  // A plain function pointer is enough because the lambdas passed below capture nothing and so
  // convert to it.
  void (*apply)(ZLib&);
};

class ZLibRoundTripTest : public ::testing::TestWithParam<Framing> {};

TEST_P(ZLibRoundTripTest, CompressThenUncompressRestoresTheInput) {
  ZLib zlib;
  GetParam().apply(zlib);
  // One object compresses and decompresses the inputs in turn, so reuse in both directions is
  // covered. The 100000 bytes exceed deflate's 32 KiB window, and the 70000 bytes of noise exceed
  // the 65535 that one stored block can hold.
  for (const Bytes& input :
       {Bytes(), ToBytes("x"), Repetitive(100000), Noise(70000)}) {
    int result = Z_OK;
    const uint32_t capacity =
        static_cast<uint32_t>(input.size() + input.size() / 1000 + 64);
    const Bytes compressed = CompressWith(zlib, input, capacity, &result);
    ASSERT_EQ(result, Z_OK);
    Bytes restored;
    // The output capacity is exactly the input size, 0 for the empty input, so Uncompress must
    // finish the stream and take its trailer without any spare output room.
    ASSERT_EQ(UncompressWith(zlib, compressed,
                             static_cast<uint32_t>(input.size()), &restored),
              Z_OK);
    EXPECT_EQ(restored, input);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, ZLibRoundTripTest,
    ::testing::Values(Framing{"zlib", [](ZLib&) {}},
                      Framing{"raw", [](ZLib& z) { z.EnableRawMode(true); }},
                      Framing{"gzip", [](ZLib& z) { z.EnableGzipFormat(); }},
                      // Raw mode cannot be turned off inside gzip framing.
                      Framing{"gzip_raw_off",
                              [](ZLib& z) {
                                z.EnableGzipFormat();
                                z.EnableRawMode(false);
                              }},
                      Framing{"gzip_then_reset",
                              [](ZLib& z) {
                                z.EnableGzipFormat();
                                // A round trip alone cannot tell which framing was used, only that
                                // both directions agree after the reset.
                                // ResetSettingsReturnsToZlibFraming looks at the actual first
                                // byte.
                                z.ResetSettings();
                              }}),
    [](const ::testing::TestParamInfo<Framing>& param_info) {
      // GoogleTest builds the test name from this text, so each name must be unique and use only
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(ZLibCompressTest, ResetSettingsReturnsToZlibFraming) {
  ZLib zlib;
  zlib.EnableGzipFormat();
  int result = Z_OK;
  // Compressing once in gzip format first means that a stream with raw settings already exists
  // when ResetSettings runs, so the reset has to cope with a used stream and not just with changed
  // fields.
  EXPECT_EQ(CompressWith(zlib, ToBytes("abc"), 100, &result)[0], 0x1F);
  zlib.ResetSettings();
  const Bytes zlib_framed = CompressWith(zlib, ToBytes("abc"), 100, &result);
  ASSERT_EQ(result, Z_OK);
  EXPECT_EQ(zlib_framed[0], 0x78);  // deflate, 32 KiB window
}

class ZLibUncompressTest : public ::testing::Test {
 protected:
  ZLibUncompressTest() : input_(Repetitive(5000)), gzip_(GzipOf(input_)) {
    zlib_.EnableGzipFormat();
  }

  // Uncompress into room for the whole input.
  int Uncompress(const Bytes& stream) {
    return UncompressWith(zlib_, stream, static_cast<uint32_t>(input_.size()),
                          &output_);
  }

  // Decodes the intact stream on the same object, to be called after a failure. The ASSERT leaves
  // only this helper, not the calling test, so a loop over several damages goes on.
  void ExpectStillWorks() {
    ASSERT_EQ(Uncompress(gzip_), Z_OK);
    EXPECT_EQ(output_, input_);
  }

  // Must stay declared before gzip_: members are initialised in declaration order, and the
  // constructor builds gzip_ from this one.
  const Bytes input_;
  const Bytes gzip_;
  ZLib zlib_;
  Bytes output_;
};

TEST_F(ZLibUncompressTest, RejectsDamagedStreamsAndStaysUsable) {
  struct Damage {
    const char* what;
    Bytes stream;
  };
  // Damages one byte in a copy, so gzip_ stays intact for ExpectStillWorks. The footer starts 8
  // bytes before the end with the CRC, and the length starts 4 before the end. The length 5000 is
  // 0x1388, so flipping the lowest bit of 0x88 turns it into 5001.
  auto with = [&](size_t index, uint8_t value) {
    Bytes stream = gzip_;
    stream[index] = value;
    return stream;
  };
  // Together with the footer, 9 surplus bytes make 17 after the deflate data and 3 make 11. Both
  // exceed the 8 allowed, once by more than a whole footer and once by less.
  Bytes surplus9 = gzip_;
  surplus9.insert(surplus9.end(), 9, 'x');
  Bytes surplus3 = gzip_;
  surplus3.insert(surplus3.end(), 3, 'x');
  const std::vector<Damage> damages = {
      {"footer CRC", with(gzip_.size() - 8, gzip_[gzip_.size() - 8] ^ 1)},
      {"footer length", with(gzip_.size() - 4, gzip_[gzip_.size() - 4] ^ 1)},
      {"first magic byte", with(0, 0x1E)},
      {"second magic byte", with(1, 0x8C)},
      {"method", with(2, 7)},
      {"deflate data", with(10, 0xFF)},
      {"footer cut short", Bytes(gzip_.begin(), gzip_.end() - 1)},
      {"footer missing", Bytes(gzip_.begin(), gzip_.end() - 8)},
      {"deflate data cut short", Bytes(gzip_.begin(), gzip_.begin() + 20)},
      {"header only", Bytes(gzip_.begin(), gzip_.begin() + 10)},
      {"header cut short", Bytes(gzip_.begin(), gzip_.begin() + 5)},
      {"nothing", Bytes()},
      {"3 bytes after the footer", surplus3},
      {"9 bytes after the footer", surplus9},
  };
  for (const Damage& damage : damages) {
    EXPECT_EQ(Uncompress(damage.stream), Z_DATA_ERROR) << damage.what;
    ExpectStillWorks();
  }
}

TEST_F(ZLibUncompressTest, SurplusAfterTheDataIsLoggedAtDebugLevel) {
  LogCapture log(kSeverityDebug);
  Bytes stream = gzip_;
  const std::string surplus = "0123456789ABCDEFGHIJKLMNOP";
  stream.insert(stream.end(), surplus.begin(), surplus.end());
  EXPECT_EQ(Uncompress(stream), Z_DATA_ERROR);
  // The 8 footer bytes and the surplus: 34 bytes, of which the first 20 are
  // shown as text (which ends at the first zero byte of the footer).
  const std::string shown =
      std::string(gzip_.end() - 8, gzip_.end()) + "0123456789AB";
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].first, kSeverityDebug);
  // The stored length 5000 is written as 88 13 00 00, so the text ends after at most six footer
  // bytes: four of CRC, then 88 and 13. None of the surplus characters reach the message, although
  // the count of 34 includes them.
  EXPECT_EQ(log.messages()[0].second,
            "UncompressChunkOrAll: Received some extra data, bytes total: 34 "
            "bytes: " +
                std::string(shown.c_str()));
}

TEST_F(ZLibUncompressTest, CorruptDeflateDataIsLoggedAtDebugLevel) {
  LogCapture log(kSeverityDebug);
  Bytes stream = gzip_;
  // Index 10 is the first byte after the fixed header. Inflate fails on this block header before
  // it produces anything, which is why the message still shows all 5000 bytes of output room.
  stream[10] = 0xFF;  // block type 3 does not exist
  EXPECT_EQ(Uncompress(stream), Z_DATA_ERROR);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].second,
            "UncompressChunkOrAll: Error: -3 avail_out: 5000");
}

TEST_F(ZLibUncompressTest, TooSmallOutputIsABufferErrorThenRecovers) {
  Bytes output;
  // One byte short of the 5000 needed. The stream itself is sound, so the code must be
  // Z_BUF_ERROR, which tells a caller to retry with more room, and not Z_DATA_ERROR.
  EXPECT_EQ(UncompressWith(zlib_, gzip_, 4999, &output), Z_BUF_ERROR);
  EXPECT_EQ(UncompressWith(zlib_, gzip_, 0, &output), Z_BUF_ERROR);
  ExpectStillWorks();
}

TEST_F(ZLibUncompressTest, ChunkedInputGivesTheSameBytes) {
  ZLib chunked;
  chunked.EnableGzipFormat();
  Bytes output(input_.size());
  uint32_t produced_total = 0;
  // Feeding single bytes splits the gzip header, the deflate data and the footer across calls, so
  // the object has to remember its place in each of them.
  for (size_t i = 0; i < gzip_.size(); ++i) {
    uint32_t in_length = 1;
    // Offers just the room that is left. It reaches 0 once all 5000 bytes are out, while the
    // footer is still to come, so the remaining calls must accept input with no output room.
    uint32_t out_length = static_cast<uint32_t>(output.size()) - produced_total;
    const int result = chunked.UncompressChunkOrAll(
        output.data() + produced_total, &out_length, &gzip_[i], &in_length,
        Z_NO_FLUSH);
    // Z_BUF_ERROR is accepted because zlib uses it for a step that could make no progress, which
    // is not fatal: the next byte may continue the stream.
    ASSERT_TRUE(result == Z_OK || result == Z_BUF_ERROR) << "at " << i;
    produced_total += out_length;
  }
  EXPECT_EQ(produced_total, input_.size());
  EXPECT_EQ(output, input_);

  // One byte past the complete footer is refused.
  LogCapture log(kSeverityDebug);
  uint8_t scratch = 0;
  uint32_t in_length = 1;
  // Room for one output byte is offered, so the refusal cannot be put down to a full buffer.
  uint32_t out_length = 1;
  const uint8_t extra = 'Z';
  EXPECT_EQ(chunked.UncompressChunkOrAll(&scratch, &out_length, &extra,
                                         &in_length, Z_NO_FLUSH),
            Z_DATA_ERROR);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].second,
            "UncompressChunkOrAll: Received 1 extra bytes after gzip footer: "
            "Z");
}

TEST_F(ZLibUncompressTest, ReportStreamEndMakesTheLastStepSayOne) {
  // Without this setting the same call would return Z_OK, and a caller feeding pieces could not
  // tell a finished stream from one that needs more input.
  zlib_.ReportStreamEnd();
  Bytes output(input_.size());
  uint32_t out_length = static_cast<uint32_t>(output.size());
  uint32_t in_length = static_cast<uint32_t>(gzip_.size());
  EXPECT_EQ(zlib_.UncompressChunkOrAll(output.data(), &out_length, gzip_.data(),
                                       &in_length, Z_FINISH),
            Z_STREAM_END);
  EXPECT_EQ(out_length, input_.size());
  EXPECT_EQ(in_length, 0u);  // the footer bytes were taken in
}

TEST(ZLibDictionaryTest, ZlibFramingRoundTripsWithThePresetDictionary) {
  // Static because SetPresetDictionary only borrows the pointer; the text has to outlive each ZLib
  // that uses it.
  static const std::string kDictionary = "heartbeats version agent dates";
  const auto* dictionary = reinterpret_cast<const uint8_t*>(kDictionary.data());
  const Bytes input = ToBytes("{\"heartbeats\":[{\"agent\":\"a\"}]}");
  ZLib zlib;
  zlib.SetPresetDictionary(dictionary,
                           static_cast<uint32_t>(kDictionary.size()));
  int result = Z_OK;
  const Bytes compressed = CompressWith(zlib, input, 200, &result);
  ASSERT_EQ(result, Z_OK);
  Bytes restored;
  ASSERT_EQ(UncompressWith(zlib, compressed, 200, &restored), Z_OK);
  EXPECT_EQ(restored, input);

  ZLib without;
  // The zlib header records that a dictionary was used, so inflate stops and asks for one instead
  // of producing wrong text.
  EXPECT_EQ(UncompressWith(without, compressed, 200, &restored), Z_NEED_DICT);

  LogCapture log;
  ZLib wrong;
  // The first 5 bytes, "heart", have another checksum than the full dictionary named in the
  // stream, so inflateSetDictionary refuses them with -3, which is Z_DATA_ERROR.
  wrong.SetPresetDictionary(dictionary, 5);
  EXPECT_EQ(UncompressWith(wrong, compressed, 200, &restored), Z_DATA_ERROR);
  EXPECT_THAT(
      log.messages(),
      ElementsAreArray(
          {Pair(kSeverityWarning,
                "UncompressChunkOrAll: failed in inflateSetDictionary :-3 ")}));
}

TEST(ZLibDictionaryTest, DictionaryWithoutZlibHeadersIsAnAssertion) {
  static const uint8_t kDictionary[] = {'a', 'b'};
  const std::string kMessage =
      "Incompatible params: require zlib headers with preset dictionary";
  LogCapture log;
  ZLib zlib;
  // The conflict is set up in both orders, dictionary after gzip here and raw mode after
  // dictionary below. Each is reported by the setter that completes the combination, before any
  // data is compressed.
  zlib.EnableGzipFormat();
  zlib.SetPresetDictionary(kDictionary, 2);
  ZLib other;
  other.SetPresetDictionary(kDictionary, 2);
  other.EnableRawMode(true);
  EXPECT_THAT(log.messages(),
              ElementsAreArray({Pair(kSeverityAssert, kMessage),
                                Pair(kSeverityAssert, kMessage)}));
}

TEST(ZLibStoredSizeTest, ReadsTheLastFourBytesLittleEndian) {
  const uint8_t five[] = {9, 0x78, 0x56, 0x34, 0x12};
  // The last four bytes, 78 56 34 12, read from the low end give 0x12345678; the leading 9 is
  // ignored. The next check passes the same four bytes alone and gets 0, because a length of 4 is
  // not enough.
  EXPECT_EQ(ZLib::StoredUncompressedSize(five, 5), 0x12345678u);
  EXPECT_EQ(ZLib::StoredUncompressedSize(five + 1, 4), 0u);
  EXPECT_EQ(ZLib::StoredUncompressedSize(five, 0), 0u);
}

TEST(ZLibAllocatingTest, DecompressesIntoABufferOfTheStoredSize) {
  const Bytes input = Repetitive(12345);
  const Bytes gzip = GzipOf(input);
  ZLib zlib;
  zlib.EnableGzipFormat();
  std::unique_ptr<uint8_t[]> output;
  // On entry this is the largest size accepted, 1048576, well above the 12345 stored in the
  // footer. The call replaces it with the actual size.
  uint32_t size = 1 << 20;
  ASSERT_EQ(zlib.UncompressGzipAllocating(&output, &size, gzip.data(),
                                          static_cast<uint32_t>(gzip.size())),
            Z_OK);
  ASSERT_EQ(size, input.size());
  EXPECT_EQ(Bytes(output.get(), output.get() + size), input);
}

TEST(ZLibAllocatingTest, RefusesWhatItCannotOrMustNotAllocate) {
  const Bytes gzip = GzipOf(Repetitive(12345));
  // Starts out non-null so that the checks for null prove that a failing call clears the pointer
  // rather than leaving it alone.
  std::unique_ptr<uint8_t[]> output(new uint8_t[1]);
  // One below the stored size of 12345, the closest limit that must still be refused. The later
  // calls reuse the value, and the logged maximum shows that the first failure did not change it.
  uint32_t size = 12344;

  ZLib not_gzip;
  EXPECT_EQ(
      not_gzip.UncompressGzipAllocating(&output, &size, gzip.data(),
                                        static_cast<uint32_t>(gzip.size())),
      Z_VERSION_ERROR);
  EXPECT_EQ(output, nullptr);

  LogCapture log(kSeverityDebug);
  ZLib zlib;
  zlib.EnableGzipFormat();
  EXPECT_EQ(zlib.UncompressGzipAllocating(&output, &size, gzip.data(),
                                          static_cast<uint32_t>(gzip.size())),
            Z_MEM_ERROR);
  // The last four characters, " all", read as a stored size of 1819042080, also above the limit.
  // Input that is not gzip must nevertheless give Z_DATA_ERROR, not Z_MEM_ERROR.
  const Bytes text = ToBytes("plain text, not gzip at all");
  EXPECT_EQ(zlib.UncompressGzipAllocating(&output, &size, text.data(),
                                          static_cast<uint32_t>(text.size())),
            Z_DATA_ERROR);
  EXPECT_THAT(log.messages(),
              ElementsAreArray(
                  {Pair(kSeverityDebug,
                        "Uncompressed size 12345 exceeds maximum expected "
                        "size 12344"),
                   Pair(kSeverityDebug,
                        "Attempted to un-gzip data that is not gzipped.")}));
  EXPECT_EQ(output, nullptr);
}

// A footer claiming 4 GiB, with a caller maximum that allows it: the claim
// is checked against what 40 bytes can expand to, and nothing near it is
// allocated.
TEST(ZLibAllocatingTest, FooterClaimingFourGibibytesIsNotAllocated) {
  Bytes forged = GzipOf(Repetitive(100));
  // Sets the stored length to 0xFFFFFFFF, which equals the caller's maximum of UINT32_MAX. The
  // limit check therefore passes, and only the comparison with the input length can refuse it.
  for (int i = 1; i <= 4; ++i) forged[forged.size() - i] = 0xFF;
  ZLib zlib;
  zlib.EnableGzipFormat();
  std::unique_ptr<uint8_t[]> output;
  uint32_t size = UINT32_MAX;
  // Cleared right before the call so that array allocations made earlier in the program do not
  // count.
  g_largest_array_allocation = 0;
  EXPECT_EQ(zlib.UncompressGzipAllocating(&output, &size, forged.data(),
                                          static_cast<uint32_t>(forged.size())),
            Z_DATA_ERROR);
  EXPECT_EQ(output, nullptr);
  EXPECT_LT(g_largest_array_allocation.load(), 1u << 20);

  // A claim the input could back is allocated, and the footer check then
  // rejects the stream.
  const uint32_t backed = static_cast<uint32_t>(forged.size()) * 1000;
  for (int i = 0; i < 4; ++i) {
    // Writes the lowest byte first, as the footer stores it: 40000 is 0x9C40 and becomes 40 9C 00
    // 00.
    forged[forged.size() - 4 + i] = static_cast<uint8_t>(backed >> (8 * i));
  }
  // Set again because the parameter is both input and output, so the limit should not depend on
  // what the failed call left in it.
  size = UINT32_MAX;
  EXPECT_EQ(zlib.UncompressGzipAllocating(&output, &size, forged.data(),
                                          static_cast<uint32_t>(forged.size())),
            Z_DATA_ERROR);
  // Equality shows two things: the buffer was allocated at exactly the claimed size, and no array
  // allocation since the counter was cleared was larger.
  EXPECT_EQ(g_largest_array_allocation.load(), backed);
}

}  // namespace
}  // namespace firebase
