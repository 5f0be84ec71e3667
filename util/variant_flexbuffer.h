// Conversions between Variants and flexbuffers, FlatBuffers' schema-less
// binary format.
#ifndef ORVELLA_UTIL_VARIANT_FLEXBUFFER_H_
#define ORVELLA_UTIL_VARIANT_FLEXBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "util/variant.h"

namespace firebase {

// The flexbuffer of |variant|, or empty bytes on failure. Vectors become
// untyped vectors; map keys must be of a fundamental type and are stored as
// the text of their ConvertedToText. A blob anywhere, or a key of another
// type, fails with an error-level log message.
std::vector<uint8_t> VariantFlexbufferBytes(const Variant& variant);
std::vector<uint8_t> VariantFlexbufferBytes(const std::vector<Variant>& vector);
std::vector<uint8_t> VariantFlexbufferBytes(
    const std::map<Variant, Variant>& map);

// The Variant of a flexbuffer value: integers Int64, floats Double, keys and
// strings MutableString, maps Map with text keys, untyped vectors Vector;
// typed vectors give an empty Vector, blobs Null (logged at error level),
// anything else Null. |reference| must come from a Builder or from a buffer
// that passed flexbuffers verification.
Variant VariantFromFlexbuffer(const flexbuffers::Reference& reference);

// The same for outside bytes: verifies the buffer first (nesting, offsets,
// sizes and alignment) and gives Null when it is not a sound flexbuffer.
// Converts at most |size| values, so a buffer whose vectors share their
// children cannot grow into a tree larger than itself; beyond that limit
// the result is Null.
Variant VariantFromFlexbuffer(const uint8_t* data, size_t size);

}  // namespace firebase

#endif  // ORVELLA_UTIL_VARIANT_FLEXBUFFER_H_
