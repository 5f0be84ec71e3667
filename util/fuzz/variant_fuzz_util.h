// Helpers shared by the Variant fuzz targets.
#ifndef ORVELLA_UTIL_FUZZ_VARIANT_FUZZ_UTIL_H_
#define ORVELLA_UTIL_FUZZ_VARIANT_FUZZ_UTIL_H_

#include <cmath>

#include "util/log.h"
#include "util/variant.h"

namespace firebase {

// Whether |variant| holds a NaN anywhere; NaN equals nothing, so trees with
// one cannot be compared after a round trip.
inline bool ContainsNaN(const Variant& variant) {
  switch (variant.internal_type()) {
    case Variant::kInternalTypeDouble:
      return std::isnan(variant.DoublePayload());
    case Variant::kInternalTypeVector:
      for (const Variant& element : variant.VectorPayload()) {
        if (ContainsNaN(element)) return true;
      }
      return false;
    case Variant::kInternalTypeMap:
      for (const auto& entry : variant.MapPayload()) {
        if (ContainsNaN(entry.first) || ContainsNaN(entry.second)) return true;
      }
      return false;
    default:
      return false;
  }
}

inline void QuietLogSink(LogSeverity, const char*, void*) {}

}  // namespace firebase

#endif  // ORVELLA_UTIL_FUZZ_VARIANT_FUZZ_UTIL_H_
