/*
 * Turns the feed's JSON text into an UpdateFeed in stages that must keep their order: the size
 * limit, a parse against the embedded schema into a binary buffer, a verification of that buffer,
 * and then the checks of single members. Each refusal goes through Refuse, which stores the reason
 * and yields nullopt. The result owns copies of its strings, so nothing in it points into the
 * parser's buffer once the parser is gone.
 */
#include "update/update_feed.h"

#include <flatbuffers/idl.h>
#include <flatbuffers/verifier.h>

#include "update/feed_generated.h"
#include "update/feed_schema.h"

namespace orvella::update {
namespace {

// Limits of the buffer verifier: a feed has two tables.
constexpr flatbuffers::uoffset_t kVerifierMaxDepth = 8;
constexpr flatbuffers::uoffset_t kVerifierMaxTables = 16;

// An upper-case digit gives -1 too; 'c' gives 12.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lower-case hex only: the writer's form, one spelling per digest.
bool ReadSha256(const flatbuffers::String& text, std::array<uint8_t, 32>* out) {
  // The exact length keeps both indexes in the loop inside the text.
  if (text.size() != 2 * out->size()) return false;
  for (size_t i = 0; i < out->size(); ++i) {
    const int high = HexDigit(text.c_str()[2 * i]);
    const int low = HexDigit(text.c_str()[2 * i + 1]);
    // The pair "0d" gives 0 and 13, stored as 0x0d. A refusal midway leaves |*out| partly written,
    // so callers must drop it.
    if (high < 0 || low < 0) return false;
    (*out)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::optional<UpdateFeed> Refuse(std::string* error, std::string reason) {
  *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<UpdateFeed> ParseUpdateFeed(std::string_view text,
                                          std::string* error) {
  if (text.size() > kMaxFeedSize) {
    return Refuse(error, "the feed is larger than " +
                             std::to_string(kMaxFeedSize) + " bytes");
  }
  flatbuffers::IDLOptions options;
  // Without this option, a member the schema does not declare would fail the whole parse.
  options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(options);
  if (!parser.Parse(kFeedSchemaText)) {
    return Refuse(error, "the feed schema does not parse: " + parser.error_);
  }
  // The parser reads a terminated string.
  const std::string terminated(text);
  // Parse stops at the first NUL, so whatever followed it would otherwise be ignored unnoticed.
  if (terminated.find('\0') != std::string::npos ||
      !parser.Parse(terminated.c_str())) {
    return Refuse(error, "the feed does not parse: " + parser.error_);
  }
  const uint8_t* buffer = parser.builder_.GetBufferPointer();
  const size_t size = parser.builder_.GetSize();
  flatbuffers::Verifier verifier(buffer, size, kVerifierMaxDepth,
                                 kVerifierMaxTables);
  // This must pass before GetFeed: the accessors below follow offsets in the buffer without bounds
  // checks.
  if (buffer == nullptr || !fbs::VerifyFeedBuffer(verifier)) {
    return Refuse(error, "the feed does not parse: integrity check failed");
  }
  // Strings and the setup table are used below without null tests, so the schema has to keep them
  // required.
  const fbs::Feed& root = *fbs::GetFeed(buffer);

  UpdateFeed feed;
  feed.app_id = root.app_id()->str();
  feed.architecture = root.architecture()->str();
  const std::optional<AppVersion> version =
      ParseAppVersion(root.version()->string_view());
  if (!version) {
    return Refuse(error, "the feed's version \"" + root.version()->str() +
                             "\" is not four numbers");
  }
  feed.version = *version;
  feed.published = root.published();
  feed.expires = root.expires();
  // A time missing from the JSON reads as 0 and is refused here as well. Only the sign is checked,
  // not the order of the two times.
  if (feed.published <= 0 || feed.expires <= 0) {
    return Refuse(error, "the feed has no publication time or expiry");
  }
  const fbs::Setup& setup = *root.setup();
  feed.setup_path = setup.path()->str();
  feed.setup_size = setup.size();
  if (feed.setup_size == 0) {
    return Refuse(error, "the feed gives the setup program no size");
  }
  if (!ReadSha256(*setup.sha256(), &feed.setup_sha256)) {
    return Refuse(error, "the feed's SHA-256 is not 64 lower-case hex digits");
  }
  return feed;
}

}  // namespace orvella::update
