// ZLib: in-memory deflate compression and decompression over the zlib
// library, optionally framed as a gzip stream whose header and footer this
// class writes and checks itself. The heartbeat payload is compressed here.
#ifndef ORVELLA_UTIL_ZLIB_H_
#define ORVELLA_UTIL_ZLIB_H_

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "util/gzip_header_parser.h"

namespace firebase {

// A compressor and decompressor that keeps its zlib streams between
// operations and reuses them (deflateReset / inflateReset2) while the
// settings allow. Results are zlib codes: Z_OK (0), Z_STREAM_END (1),
// Z_NEED_DICT (2), Z_STREAM_ERROR (-2), Z_DATA_ERROR (-3), Z_MEM_ERROR (-4),
// Z_BUF_ERROR (-5), Z_VERSION_ERROR (-6).
//
// Every failed operation leaves the object ready for a new one; a stream that
// reported an error is ended and built again on next use. After a failure
// the caller's output buffer may be partly written and must be discarded.
// Decompression never reads or writes outside the buffers it is given,
// whatever the input. One thread at a time; may be destroyed at any time.
class ZLib {
 public:
  ZLib();
  ~ZLib();
  ZLib(const ZLib&) = delete;
  ZLib& operator=(const ZLib&) = delete;

  // Settings back to the defaults (level -1, window bits 15, memory level 8,
  // zlib framing, no dictionary, stream end reported as 0); streams are reset
  // for reuse.
  void ResetSettings();

  // Frames data as gzip: a fixed 10-byte header, raw deflate data, and an
  // 8-byte footer of CRC-32 and length modulo 2^32. Implies raw mode.
  void EnableGzipFormat();
  // Raw deflate data without zlib header and trailer. Turning raw mode off
  // does not turn gzip framing off; gzip streams stay raw inside.
  void EnableRawMode(bool raw);
  // |dictionary| is borrowed: it must stay valid and unchanged while this
  // object uses it. A dictionary needs zlib framing; combining it with raw
  // mode or gzip is reported at assert level.
  void SetPresetDictionary(const uint8_t* dictionary, uint32_t length);
  // Makes UncompressChunkOrAll return Z_STREAM_END instead of Z_OK when the
  // deflate data has ended.
  void ReportStreamEnd();
  // zlib's own parameters; an invalid value makes the next Compress fail
  // with Z_STREAM_ERROR.
  void SetCompressionLevel(int level);
  void SetWindowBits(int window_bits);
  void SetMemoryLevel(int memory_level);

  // Compresses all of |input| into |output|, whose capacity is
  // *output_length on entry; on Z_OK *output_length is the compressed size.
  // Needs room for the whole result (in gzip format at least 11 bytes to
  // start), else Z_BUF_ERROR. Ends any unfinished chunked decompression.
  int Compress(uint8_t* output, uint32_t* output_length, const uint8_t* input,
               uint32_t input_length);

  // Decompresses one complete stream from |input| into |output| (capacity
  // *output_length on entry, decompressed size on Z_OK). Truncated or
  // corrupt data, more than 8 bytes after the deflate data, or a gzip footer
  // that does not match give Z_DATA_ERROR; too little room gives
  // Z_BUF_ERROR.
  int Uncompress(uint8_t* output, uint32_t* output_length, const uint8_t* input,
                 uint32_t input_length);

  // One decompression step for input that arrives in pieces: consumes from
  // |input| (*input_length becomes the count left unconsumed) and writes at
  // most *output_length bytes (*output_length becomes the count written).
  // |flush| is a zlib flush mode. The gzip footer is collected but checked
  // only by Uncompress.
  int UncompressChunkOrAll(uint8_t* output, uint32_t* output_length,
                           const uint8_t* input, uint32_t* input_length,
                           int flush);

  // Gzip format only (else Z_VERSION_ERROR): decompresses into a new buffer
  // of exactly the size stored in the footer. *size is the largest size the
  // caller accepts on entry and the decompressed size on Z_OK. A stored size
  // above it gives Z_MEM_ERROR (Z_DATA_ERROR when |input| is not gzip); a
  // stored size that |input_length| bytes cannot expand to gives
  // Z_DATA_ERROR without allocating. *output is null unless Z_OK.
  int UncompressGzipAllocating(std::unique_ptr<uint8_t[]>* output,
                               uint32_t* size, const uint8_t* input,
                               uint32_t input_length);

  // The last 4 bytes of a gzip stream read as little-endian: the stored
  // uncompressed length modulo 2^32. 0 when |length| is 4 or less.
  static uint32_t StoredUncompressedSize(const uint8_t* input, uint32_t length);

 private:
  // The settings a stream was built with; shared by both streams.
  struct BuiltSettings {
    const uint8_t* dictionary;
    uint32_t dictionary_length;
    int level;
    int window_bits;
    int memory_level;
    bool raw;
  };

  void SetDefaultSettings();
  bool raw() const { return raw_mode_ || gzip_format_; }
  int StreamWindowBits(int window_bits) const {
    return raw() ? -window_bits : window_bits;
  }
  void ReuseOrEndStreamsForMode();
  void WarnIfDictionaryWithoutZlibHeaders() const;
  void ResetForNextOperation();
  void EndCompressStream();
  void EndUncompressStream();

  int PrepareCompressStream();
  int CompressFinishStep(uint8_t* output, uint32_t* output_length,
                         const uint8_t* input, uint32_t input_length);
  int UncompressInit(uint32_t input_length);
  int CollectFooter(uint32_t* output_length, const uint8_t* input,
                    uint32_t* input_length);
  bool FooterMatches() const;

  // Settings.
  int level_;
  int window_bits_;
  int memory_level_;
  bool raw_mode_;
  bool gzip_format_;
  bool report_stream_end_;
  const uint8_t* dictionary_;
  uint32_t dictionary_length_;

  // Streams.
  z_stream compress_stream_;
  bool compress_initialized_;
  z_stream uncompress_stream_;
  bool uncompress_initialized_;
  BuiltSettings built_;

  // The current operation.
  uint32_t crc_;                 // CRC-32 of the uncompressed data so far
  uint32_t uncompressed_count_;  // modulo 2^32
  uint8_t footer_[8];
  int footer_count_;  // footer bytes received; -1 before the data ended
  bool first_chunk_;
  std::unique_ptr<GzipHeaderParser> header_parser_;
};

}  // namespace firebase

#endif  // ORVELLA_UTIL_ZLIB_H_
