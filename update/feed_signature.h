// VerifyFeedSignature: whether a feed's bytes carry a signature of the
// app's update key.
#ifndef ORVELLA_UPDATE_FEED_SIGNATURE_H_
#define ORVELLA_UPDATE_FEED_SIGNATURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvella::update {

// A signature is ECDSA on the curve P-256 over the SHA-256 of the feed's
// exact bytes, written as r and s, 32 big-endian bytes each.
inline constexpr size_t kFeedSignatureSize = 64;
// The public key as the build embeds it: a BCRYPT_ECCPUBLIC_BLOB (the magic
// "ECS1", the size 32, then x and y).
inline constexpr size_t kFeedKeySize = 8 + 64;

// True when |signature| is a signature of |feed| by the key |key_blob|
// (kFeedKeySize bytes); false, with a sentence in |*error|, for any other
// signature or a system without ECDSA. Stateless; any thread.
bool VerifyFeedSignature(const uint8_t* key_blob, std::string_view feed,
                         std::string_view signature, std::string* error);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_FEED_SIGNATURE_H_
