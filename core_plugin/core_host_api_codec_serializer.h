// FirebaseCoreHostApiCodecSerializer: the standard message format extended
// with the plugin's two records, carried as custom values under their own
// type bytes.
#ifndef ORVELLA_CORE_PLUGIN_CORE_HOST_API_CODEC_SERIALIZER_H_
#define ORVELLA_CORE_PLUGIN_CORE_HOST_API_CODEC_SERIALIZER_H_

#include <cstdint>

#include "embedding/byte_streams.h"
#include "embedding/encodable_value.h"
#include "embedding/standard_codec_serializer.h"
#include "embedding/standard_message_codec.h"

namespace firebase_core_windows {

// Writes a CustomValue holding a PigeonFirebaseOptions as the type byte 128
// followed by the record's list form as a standard list, and one holding a
// PigeonInitializeResponse likewise under 129; reads them back into custom
// values holding new records. Everything else, custom values of other classes
// included, takes the standard path. Records nested in lists and maps are
// handled at any depth.
//
// A value after 128 or 129 that is not a list makes the whole message
// undecodable (the reader is marked malformed), so a channel answers it as an
// undecodable message; the process goes on.
//
// Stateless; the one instance may serve concurrent encodes and decodes.
class FirebaseCoreHostApiCodecSerializer
    : public flutter::StandardCodecSerializer {
 public:
  static constexpr uint8_t kOptionsType = 128;
  static constexpr uint8_t kResponseType = 129;

  // The process-wide instance, made on first use (safe when threads race)
  // and destroyed at process exit.
  static const FirebaseCoreHostApiCodecSerializer& GetInstance();

  // The shared codec over GetInstance(); main thread only (see
  // StandardMessageCodec::ForSerializer).
  static const flutter::StandardMessageCodec& Codec();

  FirebaseCoreHostApiCodecSerializer() = default;
  ~FirebaseCoreHostApiCodecSerializer() override = default;

  void WriteValue(const flutter::EncodableValue& value,
                  flutter::ByteStreamWriter* stream) const override;

  flutter::EncodableValue ReadValueOfType(
      uint8_t type, flutter::ByteStreamReader* stream) const override;
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_CORE_HOST_API_CODEC_SERIALIZER_H_
