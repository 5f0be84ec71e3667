/*
 * Compresses and uncompresses buffers as plain zlib data, raw deflate data or gzip, keeping one
 * zlib stream for each direction alive between calls where the settings permit. For gzip, zlib
 * handles bare deflate data while the header, CRC and length are written and checked here.
 * Compress runs one finishing step and appends the footer. Uncompress runs one step over the
 * input, a second empty step to learn whether the data really ended, and then checks the footer.
 * first_chunk_ marks the start of an operation, and footer_count_ is -1 until the deflate data
 * ends, then counts the footer bytes held.
 */
#include "util/zlib.h"

#include <climits>
#include <cstring>
#include <new>

#include "util/log.h"

namespace firebase {
namespace {

constexpr int kDefaultLevel = Z_DEFAULT_COMPRESSION;
// This is the largest window, 32 KB. Uncompression uses it whatever window_bits_ says, because
// inflate can read data made with any window up to its own size.
constexpr int kDefaultWindowBits = MAX_WBITS;
constexpr int kDefaultMemoryLevel = 8;

constexpr uint32_t kGzipHeaderSize = 10;
// The footer is the CRC-32 of the uncompressed data followed by its length modulo 2^32, four bytes
// each, lowest byte first.
constexpr uint32_t kGzipFooterSize = 8;
// Deflate method, no flags, no time, extra flags 2, operating system unknown.
constexpr uint8_t kGzipHeader[kGzipHeaderSize] = {0x1F, 0x8B, 8, 0, 0,
                                                  0,    0,    0, 2, 0xFF};

// One byte of deflate data expands to at most 1032 bytes: the longest match
// (258 bytes) costs at least two bits.
constexpr uint64_t kMaxDeflateExpansion = 1032;

// Shifting makes the byte order independent of the machine: 0x12345678 is stored as 78 56 34 12.
void PutLittleEndian32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each byte is widened to uint32_t before its shift. A uint8_t would otherwise be promoted to int,
// and a top byte of 0x80 or more would shift into the sign bit.
uint32_t GetLittleEndian32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Lengths here are unsigned, but the header parser and the %d log arguments take int, so larger
// values are cut to INT_MAX instead of turning negative.
int ClampToInt(uint64_t value) {
  return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX
                                                : static_cast<int>(value);
}

// At most the first 20 of some input bytes as NUL-terminated text for a log
// message.
class LoggedBytes {
 public:
  // |bytes| may be null when |length| is 0, since the copy is then skipped. A NUL among the bytes
  // ends the logged text early.
  LoggedBytes(const uint8_t* bytes, uint32_t length) {
    const uint32_t count = length < kMaxBytes ? length : kMaxBytes;
    if (count > 0) std::memcpy(text_, bytes, count);
    text_[count] = '\0';
  }
  // The text lives inside the object. The log calls pass it from a temporary, which lasts until
  // the whole call has finished.
  const char* c_str() const { return text_; }

 private:
  static constexpr uint32_t kMaxBytes = 20;
  char text_[kMaxBytes + 1];
};

// A parser of its own keeps this check from disturbing header_parser_. Invalid and incomplete
// headers both give false.
bool BeginsWithCompleteGzipHeader(const uint8_t* input, uint32_t length) {
  GzipHeaderParser parser;
  const uint8_t* header_end = nullptr;
  return parser.ReadMore(input, ClampToInt(length), &header_end) ==
         GzipHeaderParser::kCompleteHeader;
}

}  // namespace

ZLib::ZLib()
    : compress_initialized_(false),
      uncompress_initialized_(false),
      crc_(0),
      uncompressed_count_(0),
      footer_count_(-1),
      first_chunk_(true),
      header_parser_(new GzipHeaderParser) {
  std::memset(&compress_stream_, 0, sizeof(compress_stream_));
  std::memset(&uncompress_stream_, 0, sizeof(uncompress_stream_));
  std::memset(footer_, 0, sizeof(footer_));
  SetDefaultSettings();
  // built_ records the settings behind the live streams and is compared with the current ones
  // before reuse. It is filled after SetDefaultSettings because it copies those fields and calls
  // raw().
  built_ = {dictionary_,  dictionary_length_, level_,
            window_bits_, memory_level_,      raw()};
}

ZLib::~ZLib() {
  EndCompressStream();
  EndUncompressStream();
}

// Changes the settings alone; streams built under earlier settings are dealt with by the callers
// or at the next operation.
void ZLib::SetDefaultSettings() {
  level_ = kDefaultLevel;
  window_bits_ = kDefaultWindowBits;
  memory_level_ = kDefaultMemoryLevel;
  raw_mode_ = false;
  gzip_format_ = false;
  report_stream_end_ = false;
  dictionary_ = nullptr;
  dictionary_length_ = 0;
}

void ZLib::ResetSettings() {
  SetDefaultSettings();
  // deflateReset keeps the parameters the stream was built with. That is enough here, because
  // PrepareCompressStream compares built_ with the settings and rebuilds on a mismatch. A stream
  // that cannot be reset is freed, so the next operation builds a new one.
  if (compress_initialized_ && deflateReset(&compress_stream_) != Z_OK) {
    EndCompressStream();
  }
  if (uncompress_initialized_ &&
      inflateReset2(&uncompress_stream_, kDefaultWindowBits) != Z_OK) {
    EndUncompressStream();
  }
  crc_ = 0;
  uncompressed_count_ = 0;
  footer_count_ = -1;
  ResetForNextOperation();
}

// Gzip is raw deflate data between a header and a footer produced here, so zlib must add no
// framing of its own.
void ZLib::EnableGzipFormat() {
  raw_mode_ = true;
  gzip_format_ = true;
  ReuseOrEndStreamsForMode();
  WarnIfDictionaryWithoutZlibHeaders();
}

void ZLib::EnableRawMode(bool raw) {
  raw_mode_ = raw;
  ReuseOrEndStreamsForMode();
  WarnIfDictionaryWithoutZlibHeaders();
}

// Keeps the pointer and not a copy, so the bytes must stay valid through every later operation
// that uses the dictionary.
void ZLib::SetPresetDictionary(const uint8_t* dictionary, uint32_t length) {
  dictionary_ = dictionary;
  dictionary_length_ = length;
  WarnIfDictionaryWithoutZlibHeaders();
}

// Lets a decoding step that reaches the end of the deflate data return Z_STREAM_END instead of
// Z_OK. Uncompress accepts either.
void ZLib::ReportStreamEnd() { report_stream_end_ = true; }
// These setters do not check their values. A level, window or memory level that zlib rejects shows
// up as an error from the next Compress.
void ZLib::SetCompressionLevel(int level) { level_ = level; }
void ZLib::SetWindowBits(int window_bits) { window_bits_ = window_bits; }
void ZLib::SetMemoryLevel(int memory_level) { memory_level_ = memory_level; }

// Streams built for the other framing cannot be reset into this one.
void ZLib::ReuseOrEndStreamsForMode() {
  if (built_.raw != raw()) {
    EndCompressStream();
    EndUncompressStream();
  }
  ResetForNextOperation();
}

void ZLib::WarnIfDictionaryWithoutZlibHeaders() const {
  if (dictionary_ != nullptr && raw()) {
    LogAtAssert(
        "Incompatible params: require zlib headers with preset dictionary");
  }
}

// Leaves crc_, uncompressed_count_ and footer_count_ alone on purpose of order: Uncompress calls
// this first and reads them afterwards to judge the footer, so clearing them here would make its
// checks meaningless.
void ZLib::ResetForNextOperation() {
  first_chunk_ = true;
  header_parser_->Reset();
}

// The flag makes repeated calls harmless and keeps deflateEnd away from a stream that was not
// initialized.
void ZLib::EndCompressStream() {
  if (!compress_initialized_) return;
  deflateEnd(&compress_stream_);
  compress_initialized_ = false;
}

void ZLib::EndUncompressStream() {
  if (!uncompress_initialized_) return;
  inflateEnd(&uncompress_stream_);
  uncompress_initialized_ = false;
}

// Readies the stream by the cheapest route that works: reset it, adjust its level, or build it
// anew. Window, memory level and framing are fixed by deflateInit2, so a change in them needs a
// rebuild. Each failed shortcut frees the stream and falls through to the build at the end.
int ZLib::PrepareCompressStream() {
  if (compress_initialized_) {
    const bool same_shape = built_.dictionary == dictionary_ &&
                            built_.dictionary_length == dictionary_length_ &&
                            built_.window_bits == window_bits_ &&
                            built_.memory_level == memory_level_ &&
                            built_.raw == raw();
    if (!same_shape || deflateReset(&compress_stream_) != Z_OK) {
      EndCompressStream();
    }
  }
  // The level can be changed on a live stream. Doing it after the reset means that no earlier
  // input is pending, which deflateParams would otherwise have to compress first.
  if (compress_initialized_ && built_.level != level_) {
    if (deflateParams(&compress_stream_, level_, Z_DEFAULT_STRATEGY) != Z_OK) {
      EndCompressStream();
    } else {
      built_.level = level_;
    }
  }
  if (!compress_initialized_) {
    compress_stream_.zalloc = Z_NULL;
    compress_stream_.zfree = Z_NULL;
    compress_stream_.opaque = Z_NULL;
    const int err = deflateInit2(&compress_stream_, level_, Z_DEFLATED,
                                 StreamWindowBits(window_bits_), memory_level_,
                                 Z_DEFAULT_STRATEGY);
    // Returning before the flag is set keeps a failed stream from being passed to deflateEnd
    // later.
    if (err != Z_OK) return err;
    compress_initialized_ = true;
    built_ = {dictionary_,  dictionary_length_, level_,
              window_bits_, memory_level_,      raw()};
  }
  return Z_OK;
}

// Deflates all of |input| with Z_FINISH; on the first chunk builds or resets
// the stream and writes the gzip header.
int ZLib::CompressFinishStep(uint8_t* output, uint32_t* output_length,
                             const uint8_t* input, uint32_t input_length) {
  if (first_chunk_) {
    const int err = PrepareCompressStream();
    if (err != Z_OK) return err;
  }
  z_stream& stream = compress_stream_;
  uint8_t no_room = 0;  // zlib wants an output pointer even for no room
  // Without ZLIB_CONST, zlib declares next_in as non-const although deflate just reads from it.
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = input_length;
  stream.next_out = *output_length > 0 ? output : &no_room;
  stream.avail_out = *output_length;
  // total_out counts what deflate writes and knows nothing of the gzip header, which is why
  // header_length is added at the end. With 20 bytes of deflate data the reported length is 30.
  const uLong total_out_before = stream.total_out;
  uint32_t header_length = 0;

  if (first_chunk_) {
    if (gzip_format_) {
      // Exactly ten bytes are refused too, because the header would leave no room for any deflate
      // data.
      if (stream.avail_out <= kGzipHeaderSize) return Z_BUF_ERROR;
      std::memcpy(stream.next_out, kGzipHeader, kGzipHeaderSize);
      stream.next_out += kGzipHeaderSize;
      stream.avail_out -= kGzipHeaderSize;
      header_length = kGzipHeaderSize;
      crc_ = crc32(0, Z_NULL, 0);
    }
    // zlib takes a compression dictionary before the first deflate call, so this belongs to the
    // first chunk.
    if (dictionary_ != nullptr) {
      const int err =
          deflateSetDictionary(&stream, dictionary_, dictionary_length_);
      if (err != Z_OK) return err;
    }
    uncompressed_count_ = 0;
    first_chunk_ = false;
  }

  const int err = deflate(&stream, Z_FINISH);
  int result;
  // Success also requires a spare output byte: a stream that ends exactly at the end of the buffer
  // is reported as out of room.
  if (err == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out > 0) {
    result = Z_OK;
  } else if (err != Z_STREAM_END && err != Z_OK && err != Z_BUF_ERROR) {
    EndCompressStream();
    ResetForNextOperation();
    return err;
  } else {
    // Output space ran out, or the stream did not reach its end: either way
    // the compressed data is incomplete.
    result = Z_BUF_ERROR;
  }
  const uint32_t consumed = input_length - stream.avail_in;
  *output_length = static_cast<uint32_t>(stream.total_out - total_out_before) +
                   header_length;
  uncompressed_count_ += consumed;
  // The CRC covers the uncompressed bytes. Empty input is skipped, so |input| may be null then,
  // and crc32 would take a null pointer as a request for its starting value.
  if (gzip_format_ && consumed > 0) crc_ = crc32(crc_, input, consumed);
  return result;
}

// On entry |*output_length| is the capacity of |output|, on success the number of bytes written,
// gzip header and footer included.
int ZLib::Compress(uint8_t* output, uint32_t* output_length,
                   const uint8_t* input, uint32_t input_length) {
  // Compression is one-shot: it always starts a new stream.
  ResetForNextOperation();
  // Saved first because the step overwrites |*output_length|, while the footer check still needs
  // the full capacity.
  const uint32_t capacity = *output_length;
  const int err =
      CompressFinishStep(output, output_length, input, input_length);
  // The stream stopped partway through its data, so it is freed instead of being kept for the next
  // call.
  if (err == Z_BUF_ERROR) {
    EndCompressStream();
    ResetForNextOperation();
    return Z_BUF_ERROR;
  }
  if (err != Z_OK) return err;
  ResetForNextOperation();
  if (gzip_format_) {
    // The step wrote no more than the capacity, so the subtraction cannot wrap. With 100 bytes of
    // room and 95 used, the 5 left cannot hold the footer.
    if (capacity - *output_length < kGzipFooterSize) return Z_BUF_ERROR;
    PutLittleEndian32(crc_, output + *output_length);
    PutLittleEndian32(uncompressed_count_, output + *output_length + 4);
    *output_length += kGzipFooterSize;
  }
  return Z_OK;
}

int ZLib::UncompressInit(uint32_t input_length) {
  if (uncompress_initialized_) {
    // inflateReset2 applies the current framing to a live stream, so only a changed dictionary or
    // a failed reset forces a rebuild. |input_length| serves the log message alone.
    if (built_.dictionary != dictionary_ ||
        built_.dictionary_length != dictionary_length_ ||
        inflateReset2(&uncompress_stream_,
                      StreamWindowBits(kDefaultWindowBits)) != Z_OK) {
      EndUncompressStream();
    }
  }
  if (!uncompress_initialized_) {
    uncompress_stream_.zalloc = Z_NULL;
    uncompress_stream_.zfree = Z_NULL;
    uncompress_stream_.opaque = Z_NULL;
    const int err =
        inflateInit2(&uncompress_stream_, StreamWindowBits(kDefaultWindowBits));
    if (err != Z_OK) {
      LogAtWarning("ZLib: UncompressInit: Error: %d SourceLen: %d", err,
                   ClampToInt(input_length));
      return err;
    }
    uncompress_initialized_ = true;
  }
  return Z_OK;
}

int ZLib::CollectFooter(uint32_t* output_length, const uint8_t* input,
                        uint32_t* input_length) {
  // footer_count_ is at least 0 here, as the caller checks. The footer may arrive in pieces: with
  // 3 bytes held, 5 more complete it and 6 are one too many. The sum is 64 bits wide so that a
  // huge input length cannot wrap past the check.
  const uint64_t total = static_cast<uint64_t>(footer_count_) + *input_length;
  if (total > kGzipFooterSize) {
    LogAtDebug(
        "UncompressChunkOrAll: Received %d extra bytes after gzip footer: %s",
        ClampToInt(total - kGzipFooterSize),
        LoggedBytes(input, *input_length).c_str());
    ResetForNextOperation();
    return Z_DATA_ERROR;
  }
  if (*input_length > 0) {
    std::memcpy(footer_ + footer_count_, input, *input_length);
  }
  footer_count_ = static_cast<int>(total);
  *input_length = 0;
  *output_length = 0;
  return Z_OK;
}

int ZLib::UncompressChunkOrAll(uint8_t* output, uint32_t* output_length,
                               const uint8_t* input, uint32_t* input_length,
                               int flush) {
  // Both lengths work in two directions: |*output_length| goes in as capacity and comes out as
  // bytes produced, |*input_length| goes in as bytes available and comes out as bytes not
  // consumed. An operation passes through header, deflate data and footer, and first_chunk_ and
  // footer_count_ say which comes next.
  const uint32_t capacity = *output_length;
  if (first_chunk_) {
    footer_count_ = -1;
    if (gzip_format_) {
      const int parsed_length = ClampToInt(*input_length);
      const uint8_t* header_end = nullptr;
      switch (header_parser_->ReadMore(input, parsed_length, &header_end)) {
        // first_chunk_ stays true, so the next call carries on with the header. Uncompress sees
        // the same flag and treats the input as cut short.
        case GzipHeaderParser::kIncompleteHeader:
          *output_length = 0;
          *input_length -= static_cast<uint32_t>(parsed_length);
          return Z_OK;
        case GzipHeaderParser::kInvalidHeader:
          ResetForNextOperation();
          return Z_DATA_ERROR;
        // Steps past the header so that inflate starts at the deflate data, and restarts the CRC
        // for this member.
        case GzipHeaderParser::kCompleteHeader:
          *input_length -= static_cast<uint32_t>(header_end - input);
          input = header_end;
          crc_ = crc32(0, Z_NULL, 0);
          break;
      }
    }
  } else if (footer_count_ >= 0) {
    return CollectFooter(output_length, input, input_length);
  }

  z_stream& stream = uncompress_stream_;
  // zlib expects the input fields to be set before inflateInit2.
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = *input_length;
  if (first_chunk_) {
    int err = UncompressInit(*input_length);
    if (err != Z_OK) {
      ResetForNextOperation();
      return err;
    }
    // Raw data has no header to name a dictionary, so inflate cannot ask for one and it must be
    // supplied up front. With zlib framing the request comes as Z_NEED_DICT from inflate below.
    if (raw() && dictionary_ != nullptr) {
      err = inflateSetDictionary(&stream, dictionary_, dictionary_length_);
      if (err != Z_OK) {
        LogAtWarning("inflateSetDictionary: Error: %d dict_len: %d", err,
                     ClampToInt(dictionary_length_));
        ResetForNextOperation();
        return err;
      }
    }
    first_chunk_ = false;
    // The input ended right after the header. Calling inflate with nothing to read would report
    // Z_BUF_ERROR although nothing has gone wrong yet.
    if (*input_length == 0) {
      *output_length = 0;
      return Z_OK;
    }
  }
  uint8_t no_room = 0;  // zlib wants an output pointer even for no room
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = *input_length;
  stream.next_out = capacity > 0 ? output : &no_room;
  stream.avail_out = capacity;

  int err = inflate(&stream, flush);
  if (err == Z_NEED_DICT && dictionary_ != nullptr) {
    const int dictionary_err =
        inflateSetDictionary(&stream, dictionary_, dictionary_length_);
    if (dictionary_err != Z_OK) {
      LogAtWarning("UncompressChunkOrAll: failed in inflateSetDictionary :%d ",
                   dictionary_err);
      ResetForNextOperation();
      return dictionary_err;
    }
    // inflate stopped at the request without losing its place, so the second call continues with
    // the same buffers.
    err = inflate(&stream, flush);
  }
  // inflate can only lower avail_in. A larger value means the stream state is broken, so the
  // stream is freed before the count is used.
  if (stream.avail_in > *input_length) {
    LogAtAssert("source + bytes_read <= source + *sourceLen");
    EndUncompressStream();
    ResetForNextOperation();
    return Z_STREAM_ERROR;
  }
  const uint32_t unconsumed = stream.avail_in;
  *input_length = unconsumed;

  int result;
  if (err == Z_STREAM_END) {
    if (unconsumed > kGzipFooterSize) {
      LogAtDebug(
          "UncompressChunkOrAll: Received some extra data, bytes total: %d "
          "bytes: %s",
          ClampToInt(unconsumed),
          LoggedBytes(stream.next_in, unconsumed).c_str());
      EndUncompressStream();
      ResetForNextOperation();
      return Z_DATA_ERROR;
    }
    // The bytes after the deflate data start the footer.
    if (unconsumed > 0) std::memcpy(footer_, stream.next_in, unconsumed);
    // Leaving -1 sends later calls to CollectFooter. The value is between 0 and 8, depending on
    // how much of the footer came with this input.
    footer_count_ = static_cast<int>(unconsumed);
    *input_length = 0;
    result = report_stream_end_ ? Z_STREAM_END : Z_OK;
  } else if (err != Z_OK && err != Z_BUF_ERROR) {
    LogAtDebug("UncompressChunkOrAll: Error: %d avail_out: %d", err,
               ClampToInt(stream.avail_out));
    EndUncompressStream();
    ResetForNextOperation();
    return err;
  } else if (err == Z_BUF_ERROR ||
             (stream.avail_out == 0 && stream.avail_in > 0)) {
    // Either inflate could make no progress, or the output filled up with input left over; the
    // caller tells the two apart by the length produced.
    result = Z_BUF_ERROR;
  } else {
    result = Z_OK;
  }
  const uint32_t produced = capacity - stream.avail_out;
  *output_length = produced;
  // total_out runs over the whole stream, so it replaces the count instead of adding to it. The
  // cast reduces it modulo 2^32, just as gzip stores the length.
  uncompressed_count_ = static_cast<uint32_t>(stream.total_out);
  if (gzip_format_ && produced > 0) crc_ = crc32(crc_, output, produced);
  return result;
}

// The comparison means something only once all eight footer bytes are in; Uncompress checks the
// count first.
bool ZLib::FooterMatches() const {
  return GetLittleEndian32(footer_) == crc_ &&
         GetLittleEndian32(footer_ + 4) == uncompressed_count_;
}

int ZLib::Uncompress(uint8_t* output, uint32_t* output_length,
                     const uint8_t* input, uint32_t input_length) {
  // Kept because the step replaces |*output_length|. After Z_BUF_ERROR, 60 bytes produced out of
  // 100 mean truncated input, while a full 100 mean that the buffer was too small.
  const uint32_t capacity = *output_length;
  uint32_t unconsumed = input_length;
  int err =
      UncompressChunkOrAll(output, output_length, input, &unconsumed, Z_FINISH);
  if (err == Z_BUF_ERROR) {
    EndUncompressStream();
    ResetForNextOperation();
    // With room left over, the input ended before the deflate data did.
    return *output_length < capacity ? Z_DATA_ERROR : Z_BUF_ERROR;
  }
  if (err != Z_OK && err != Z_STREAM_END) {
    ResetForNextOperation();
    return err;
  }
  // The step can return Z_OK without reaching the deflate data when the gzip header itself is
  // incomplete.
  if (!uncompress_initialized_ || first_chunk_) {
    ResetForNextOperation();
    return Z_DATA_ERROR;
  }
  // A step with no input and no room: collects nothing more when the data
  // has ended, and reports a buffer error when it has not.
  uint32_t no_output = 0;
  uint32_t no_input = 0;
  err = UncompressChunkOrAll(nullptr, &no_output, nullptr, &no_input, Z_FINISH);
  // The first step can also return Z_OK with the output exactly full and the input used up. If the
  // deflate data had not ended by then, inflate cannot move on here and its buffer error exposes
  // the missing rest.
  if (err == Z_BUF_ERROR) {
    EndUncompressStream();
    ResetForNextOperation();
    return Z_DATA_ERROR;
  }
  if (err != Z_OK && err != Z_STREAM_END) {
    ResetForNextOperation();
    return Z_DATA_ERROR;
  }
  ResetForNextOperation();
  // A count from 1 to 7 is a footer cut short. Both -1 and 0 pass this test, but gzip data still
  // needs all eight bytes below.
  if (footer_count_ != -1 && footer_count_ != 0 &&
      footer_count_ != static_cast<int>(kGzipFooterSize)) {
    return Z_DATA_ERROR;
  }
  if (!gzip_format_) return Z_OK;
  if (footer_count_ != static_cast<int>(kGzipFooterSize) || !FooterMatches()) {
    return Z_DATA_ERROR;
  }
  return Z_OK;
}

// |*size| goes in as the largest size the caller accepts and comes out as the size produced.
// |output| is emptied first and filled only on success, so it is null after any error.
int ZLib::UncompressGzipAllocating(std::unique_ptr<uint8_t[]>* output,
                                   uint32_t* size, const uint8_t* input,
                                   uint32_t input_length) {
  output->reset();
  if (!gzip_format_) return Z_VERSION_ERROR;
  // This number comes from the input and is checked twice before memory is taken: against the
  // caller's limit, then against what the input could expand to. Twenty input bytes allow at most
  // 20640. That product is computed in 64 bits and cannot wrap.
  const uint32_t stored_size = StoredUncompressedSize(input, input_length);
  if (stored_size > *size) {
    // The last four bytes of data that is not gzip are arbitrary and often read as a huge size, so
    // the header decides which of the two errors applies.
    if (!BeginsWithCompleteGzipHeader(input, input_length)) {
      LogAtDebug("Attempted to un-gzip data that is not gzipped.");
      return Z_DATA_ERROR;
    }
    LogAtDebug("Uncompressed size %d exceeds maximum expected size %d",
               ClampToInt(stored_size), ClampToInt(*size));
    return Z_MEM_ERROR;
  }
  // A size the input cannot expand to is a corrupt or hostile footer; it
  // must not decide how much memory is taken.
  if (stored_size > kMaxDeflateExpansion * input_length) return Z_DATA_ERROR;
  // At least one byte is allocated so that an empty result still gives a non-null pointer. The
  // nothrow form turns a failed allocation into Z_MEM_ERROR instead of an exception.
  std::unique_ptr<uint8_t[]> buffer(
      new (std::nothrow) uint8_t[stored_size > 0 ? stored_size : 1]);
  if (!buffer) return Z_MEM_ERROR;
  *size = stored_size;
  // The capacity is exactly the stored size, so data that inflates to more than its footer claims
  // fails with Z_BUF_ERROR.
  const int err = Uncompress(buffer.get(), size, input, input_length);
  if (err != Z_OK) return err;
  *output = std::move(buffer);
  return Z_OK;
}

// Reads the last four bytes without checking that they belong to a gzip footer. As the length is
// stored modulo 2^32, data of 4 GiB plus 10 bytes reads as 10. Input of four bytes or fewer gives
// 0.
uint32_t ZLib::StoredUncompressedSize(const uint8_t* input, uint32_t length) {
  if (length <= 4) return 0;
  return GetLittleEndian32(input + length - 4);
}

}  // namespace firebase
