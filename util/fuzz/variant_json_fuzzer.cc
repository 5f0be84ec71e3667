// VariantFromJsonText on arbitrary text; whatever it reads is written back
// as JSON (both styles) and survives a flexbuffer round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/fuzz/variant_fuzz_util.h"
#include "util/log.h"
#include "util/variant_flexbuffer.h"
#include "util/variant_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using firebase::Variant;
  firebase::InstallLogSink(firebase::QuietLogSink, nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Variant variant = firebase::VariantFromJsonText(text.c_str());

  const std::string compact = firebase::VariantJsonText(variant);
  const std::string pretty =
      firebase::VariantJsonText(variant, firebase::JsonStyle::kPretty);
  // JSON never holds blobs, and its keys are text: writing cannot fail.
  if (compact.empty() || pretty.empty()) std::abort();
  firebase::VariantFromJsonText(compact.c_str());

  if (!firebase::ContainsNaN(variant)) {
    const std::vector<uint8_t> bytes =
        firebase::VariantFlexbufferBytes(variant);
    if (bytes.empty() || firebase::VariantFromFlexbuffer(
                             bytes.data(), bytes.size()) != variant) {
      std::abort();
    }
  }
  firebase::InstallLogSink(nullptr, nullptr);
  return 0;
}
