/*
 * Walks a gzip header through numbered states, so the header may be cut at any byte and continued
 * in the next ReadMore call. What carries over is state_, the mask sections_to_skip_ and the count
 * extra_length_. The flags byte fills the mask, and each section clears its own bit once its last
 * byte is passed. Past the fixed fields, an empty mask therefore means the header is complete. A
 * finished parser consumes nothing more until Reset.
 */
#include "util/gzip_header_parser.h"

#include <cstring>

#include "util/log.h"

namespace firebase {
namespace {

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x8B;
constexpr uint8_t kMethodDeflate = 8;

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kSectionFlags =
    kFlagHeaderCrc | kFlagExtra | kFlagName | kFlagComment;

// The numeric order is part of the logic: the fixed fields advance with ++state_, and the
// completeness test at the end of ReadMore compares with >= kExtraLengthLowState.
enum State {
  kMagic1State = 0,
  kMagic2State = 1,
  kMethodState = 2,
  kFlagsState = 3,
  kFixedFieldsFirst = 4,  // states 4-9 skip time, extra flags and system
  kFixedFieldsLast = 9,
  kExtraLengthLowState = 10,
  kExtraLengthHighState = 11,
  kExtraDataState = 12,
  kNameState = 13,
  kCommentState = 14,
  kHeaderCrcFirstState = 15,
  kHeaderCrcSecondState = 16,
  kDoneState = 17,
};

// Skips through the next zero byte of [*pos, end); returns whether one was
// seen. Without one, *pos becomes end.
bool SkipThroughZero(const uint8_t** pos, const uint8_t* end) {
  const void* zero = std::memchr(*pos, 0, static_cast<size_t>(end - *pos));
  if (zero == nullptr) {
    *pos = end;
    return false;
  }
  *pos = static_cast<const uint8_t*>(zero) + 1;
  return true;
}

}  // namespace

GzipHeaderParser::GzipHeaderParser() { Reset(); }

void GzipHeaderParser::Reset() {
  state_ = kMagic1State;
  sections_to_skip_ = 0;
  extra_length_ = 0;
}

// *header_end is written only with kCompleteHeader; the other results leave it untouched. Empty
// input skips the loop and just tells whether the header was already complete.
GzipHeaderParser::Status GzipHeaderParser::ReadMore(
    const uint8_t* input, int input_length, const uint8_t** header_end) {
  if (input_length < 0) {
    LogAtAssert("inbuf_len >= 0");
    return kInvalidHeader;
  }
  const uint8_t* pos = input;
  const uint8_t* const end = input + input_length;
  while (pos < end && state_ != kDoneState) {
    switch (state_) {
      case kMagic1State:
        if (*pos++ != kMagic1) return kInvalidHeader;
        state_ = kMagic2State;
        break;
      case kMagic2State:
        if (*pos++ != kMagic2) return kInvalidHeader;
        state_ = kMethodState;
        break;
      case kMethodState:
        if (*pos++ != kMethodDeflate) return kInvalidHeader;
        state_ = kFlagsState;
        break;
      case kFlagsState:
        // Bits outside the mask announce nothing to skip: 0xE1 & 0x1E is 0, so such a header ends
        // after its 10 fixed bytes.
        sections_to_skip_ = static_cast<uint8_t>(*pos++ & kSectionFlags);
        state_ = kFixedFieldsFirst;
        break;
      case kExtraLengthLowState:
        // Absent sections are passed without consuming a byte. A plain header followed by data
        // runs from here to kDoneState with pos still on the first data byte.
        if (sections_to_skip_ & kFlagExtra) {
          extra_length_ = *pos++;
          state_ = kExtraLengthHighState;
        } else {
          state_ = kNameState;
        }
        break;
      case kExtraLengthHighState:
        // The length comes low byte first: 0x2C, then 0x01, gives 0x2C | 0x100 = 300.
        extra_length_ = static_cast<uint16_t>(extra_length_ | (*pos++ << 8));
        // An empty field must be finished here. kExtraDataState runs only when another byte is at
        // hand, so a header ending at this point would stay incomplete.
        if (extra_length_ == 0) {
          ClearSection(kFlagExtra);
          state_ = kNameState;
        } else {
          state_ = kExtraDataState;
        }
        break;
      case kExtraDataState: {
        const size_t available = static_cast<size_t>(end - pos);
        // Takes no more than this piece holds: with 300 bytes to skip and 100 available, pos
        // reaches end and 200 remain for the next call.
        const size_t skipped =
            available < extra_length_ ? available : extra_length_;
        pos += skipped;
        extra_length_ = static_cast<uint16_t>(extra_length_ - skipped);
        if (extra_length_ == 0) {
          ClearSection(kFlagExtra);
          state_ = kNameState;
        }
        break;
      }
      case kNameState:
        // Without a zero byte in this piece, the bit and the state stay as they are, and the next
        // call goes on searching inside the name.
        if ((sections_to_skip_ & kFlagName) && SkipThroughZero(&pos, end)) {
          ClearSection(kFlagName);
        }
        if (!(sections_to_skip_ & kFlagName)) state_ = kCommentState;
        break;
      case kCommentState:
        if ((sections_to_skip_ & kFlagComment) && SkipThroughZero(&pos, end)) {
          ClearSection(kFlagComment);
        }
        if (!(sections_to_skip_ & kFlagComment)) {
          state_ = kHeaderCrcFirstState;
        }
        break;
      case kHeaderCrcFirstState:
        if (sections_to_skip_ & kFlagHeaderCrc) {
          ++pos;
          state_ = kHeaderCrcSecondState;
        } else {
          state_ = kDoneState;
        }
        break;
      case kHeaderCrcSecondState:
        ++pos;
        // Cleared at the second CRC byte, not the first, so a header cut between the two still
        // counts as incomplete.
        ClearSection(kFlagHeaderCrc);
        state_ = kDoneState;
        break;
      default:  // kFixedFieldsFirst..kFixedFieldsLast
        // Runs for six bytes of any value; the step from state 9 lands on kExtraLengthLowState.
        ++pos;
        ++state_;
        break;
    }
  }
  // Out of input: a header whose every announced section has been skipped
  // is complete, even when the sections after the fixed fields were absent.
  if (state_ == kDoneState ||
      (state_ >= kExtraLengthLowState && sections_to_skip_ == 0)) {
    *header_end = pos;
    return kCompleteHeader;
  }
  return kIncompleteHeader;
}

}  // namespace firebase
