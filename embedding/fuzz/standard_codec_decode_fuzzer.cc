// Feeds arbitrary bytes to the standard codec's decoder, which must neither
// crash nor allocate beyond what the message backs (run with a small
// -malloc_limit_mb), and must produce at most one value per byte of the
// message (plus the null of an empty one). Whatever decodes is encoded again,
// and that encoding must decode and re-encode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "embedding/standard_message_codec.h"

namespace {

using flutter::EncodableValue;

size_t CountValues(const EncodableValue& value) {
  size_t count = 1;
  if (const auto* list = value.GetIf<flutter::ValueList>()) {
    for (const EncodableValue& element : *list) count += CountValues(element);
  } else if (const auto* map = value.GetIf<flutter::ValueMap>()) {
    for (const auto& [key, entry] : *map) {
      count += CountValues(key) + CountValues(entry);
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Diagnostic lines are expected for most inputs; drop them.
  static std::streambuf* const kSilenced = std::cerr.rdbuf(nullptr);
  (void)kSilenced;

  const flutter::StandardMessageCodec& codec =
      flutter::StandardMessageCodec::ForSerializer();
  std::unique_ptr<EncodableValue> value = codec.Decode(data, size);
  if (!value) return 0;
  if (CountValues(*value) > size + 1) std::abort();

  std::unique_ptr<std::vector<uint8_t>> encoded = codec.Encode(*value);
  std::unique_ptr<EncodableValue> again =
      codec.Decode(encoded->data(), encoded->size());
  if (!again) std::abort();
  if (*codec.Encode(*again) != *encoded) std::abort();
  return 0;
}
