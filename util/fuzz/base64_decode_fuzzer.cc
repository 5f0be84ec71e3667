// Base64Decode on arbitrary bytes: no unsafe access, and whatever it accepts
// decodes the same in place and survives re-encoding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (!firebase::Base64Decode(input, &decoded)) return 0;

  std::string in_place = input;
  if (!firebase::Base64Decode(in_place, &in_place) || in_place != decoded) {
    std::abort();
  }
  std::string encoded;
  std::string again;
  if (!firebase::Base64EncodeWebSafe(decoded, &encoded) ||
      !firebase::Base64Decode(encoded, &again) || again != decoded) {
    std::abort();
  }
  if (!firebase::Base64EncodePadded(decoded, &encoded) ||
      !firebase::Base64Decode(encoded, &again) || again != decoded) {
    std::abort();
  }
  return 0;
}
