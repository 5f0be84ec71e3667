// GzipHeaderParser: an incremental reader of the header of a gzip stream
// (RFC 1952), used by ZLib to find where the deflate data begins.
#ifndef ORVELLA_UTIL_GZIP_HEADER_PARSER_H_
#define ORVELLA_UTIL_GZIP_HEADER_PARSER_H_

#include <cstdint>

namespace firebase {

// Consumes a gzip header that may arrive in pieces. It checks the magic bytes
// and the deflate method and skips the optional extra field, file name,
// comment and header CRC (the CRC is not verified). It never reads outside
// the input it is given and keeps no pointer to it. Used by one thread at a
// time; Reset() makes it ready for a new header.
class GzipHeaderParser {
 public:
  enum Status {
    kIncompleteHeader = 0,  // all input consumed, more header to come
    kCompleteHeader = 1,    // *header_end is where the header ended
    kInvalidHeader = 2,     // not a gzip header, or an unsupported method
  };

  GzipHeaderParser();

  void Reset();

  // Reads |input_length| more bytes of the header. On kCompleteHeader sets
  // |*header_end| to the first byte after the header within |input| (the end
  // of |input| when the header ended exactly there). A negative
  // |input_length| is reported at assert level and gives kInvalidHeader.
  Status ReadMore(const uint8_t* input, int input_length,
                  const uint8_t** header_end);

  // State number 0-17, for diagnostics and tests.
  int state() const { return state_; }

 private:
  void ClearSection(uint8_t flag) {
    sections_to_skip_ = static_cast<uint8_t>(sections_to_skip_ & ~flag);
  }

  int state_;
  uint8_t sections_to_skip_;  // header flag bits not yet skipped
  uint16_t extra_length_;     // extra-field bytes still to skip
};

}  // namespace firebase

#endif  // ORVELLA_UTIL_GZIP_HEADER_PARSER_H_
