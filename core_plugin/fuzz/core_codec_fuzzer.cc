// The core codec on arbitrary request bytes: no unsafe access whatever the
// bytes, and a record that decodes (under 128 or 129) survives encoding and
// decoding again. Records are compared as values, and a response's extra
// values can hold values that never compare equal to themselves (NaN, and
// records nested there, which are custom values compared by identity), so a
// response carrying extra values is only decoded and encoded.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "core_plugin/core_host_api_codec_serializer.h"
#include "core_plugin/pigeon_firebase_options.h"
#include "core_plugin/pigeon_initialize_response.h"

namespace {

using firebase_core_windows::PigeonFirebaseOptions;
using firebase_core_windows::PigeonInitializeResponse;

const flutter::CustomValue* RecordIn(const flutter::EncodableValue* value) {
  return value ? value->GetIf<flutter::CustomValue>() : nullptr;
}

bool SameRecord(const flutter::CustomValue& a, const flutter::CustomValue& b) {
  if (const auto* options = a.GetIf<PigeonFirebaseOptions>()) {
    const auto* other = b.GetIf<PigeonFirebaseOptions>();
    return other && *other == *options;
  }
  const auto* response = a.GetIf<PigeonInitializeResponse>();
  const auto* other = b.GetIf<PigeonInitializeResponse>();
  return response && other && *other == *response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Short reads and unknown type bytes are reported on standard error; keep
  // the run quiet.
  static std::ostringstream* sink = [] {
    auto* stream = new std::ostringstream();
    std::cerr.rdbuf(stream->rdbuf());
    return stream;
  }();
  sink->str("");

  const flutter::StandardMessageCodec& codec =
      firebase_core_windows::FirebaseCoreHostApiCodecSerializer::Codec();
  std::unique_ptr<flutter::EncodableValue> value = codec.Decode(data, size);
  if (value == nullptr) return 0;
  std::unique_ptr<std::vector<uint8_t>> encoded = codec.Encode(*value);
  std::unique_ptr<flutter::EncodableValue> again =
      codec.Decode(encoded->data(), encoded->size());

  const flutter::CustomValue* record = RecordIn(value.get());
  if (record == nullptr) return 0;
  // A response's extra values map may hold values that never compare equal
  // to themselves (see above).
  const auto* response = record->GetIf<PigeonInitializeResponse>();
  if (response && !response->extra_values().empty()) return 0;
  const flutter::CustomValue* record_again = RecordIn(again.get());
  if (record_again == nullptr || !SameRecord(*record, *record_again)) {
    std::abort();
  }
  return 0;
}
