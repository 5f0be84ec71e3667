// Sha256: the SHA-256 digest of a stream of bytes, from the system's
// cryptography (CNG on Windows).
#ifndef ORVELLA_UPDATE_SHA256_H_
#define ORVELLA_UPDATE_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvella::update {

using Sha256Digest = std::array<uint8_t, 32>;

// Hashes what Update is given, in order; Finish gives the digest and ends
// the object's use. One thread at a time.
class Sha256 {
 public:
  // Null when the system offers no SHA-256.
  static std::unique_ptr<Sha256> Make();
  virtual ~Sha256() = default;

  virtual void Update(const uint8_t* data, size_t size) = 0;
  // Empty (all zero) when the system failed, which no real digest matches
  // in practice; callers compare it with the expected one.
  virtual Sha256Digest Finish() = 0;
};

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_SHA256_H_
