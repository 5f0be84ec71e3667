// VariantFromFlexbuffer on arbitrary bytes: no unsafe access, and whatever
// it reads is written back to a flexbuffer that reads as the same tree.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/fuzz/variant_fuzz_util.h"
#include "util/log.h"
#include "util/variant_flexbuffer.h"
#include "util/variant_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using firebase::Variant;
  firebase::InstallLogSink(firebase::QuietLogSink, nullptr);
  const Variant variant = firebase::VariantFromFlexbuffer(data, size);
  firebase::VariantJsonText(variant);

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
