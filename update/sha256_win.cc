/*
 * Computes the digest with CNG, reached through the BCryptApi table. Make opens a provider and a
 * hash object and hands both to CngSha256, which owns them from then on. A failure in Update is
 * only remembered and comes out of Finish as the all-zero digest.
 */
#include "update/sha256.h"

#include <algorithm>
#include <limits>

#include "update/internal/system_apis_win.h"

namespace orvella::update {
namespace {

using internal::BCryptApi;

class CngSha256 final : public Sha256 {
 public:
  CngSha256(const BCryptApi& api, BCRYPT_ALG_HANDLE algorithm,
            BCRYPT_HASH_HANDLE hash)
      : api_(api), algorithm_(algorithm), hash_(hash) {}
  ~CngSha256() override {
    // Null once Finish has destroyed the hash. The provider goes last, as the hash was made from
    // it.
    if (hash_ != nullptr) api_.DestroyHash(hash_);
    api_.CloseAlgorithmProvider(algorithm_, 0);
  }

  void Update(const uint8_t* data, size_t size) override {
    while (size > 0 && hash_ != nullptr) {
      // HashData takes a 32-bit length, so 4294967300 bytes go in as parts of 4294967295 and 5.
      const ULONG part = static_cast<ULONG>(
          std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
      if (!BCRYPT_SUCCESS(
              api_.HashData(hash_, const_cast<PUCHAR>(data), part, 0))) {
        failed_ = true;
      }
      data += part;
      size -= part;
    }
  }

  Sha256Digest Finish() override {
    Sha256Digest digest{};
    if (hash_ == nullptr || failed_ ||
        !BCRYPT_SUCCESS(api_.FinishHash(
            hash_, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
      digest.fill(0);
    }
    api_.DestroyHash(hash_);
    hash_ = nullptr;
    return digest;
  }

 private:
  const BCryptApi& api_;
  BCRYPT_ALG_HANDLE algorithm_;
  BCRYPT_HASH_HANDLE hash_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Sha256> Sha256::Make() {
  const BCryptApi* api = BCryptApi::Get();
  if (api == nullptr) return nullptr;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(api->OpenAlgorithmProvider(
          &algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return nullptr;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(
          api->CreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    // No CngSha256 owns the provider yet, so it is closed here.
    api->CloseAlgorithmProvider(algorithm, 0);
    return nullptr;
  }
  return std::make_unique<CngSha256>(*api, algorithm, hash);
}

}  // namespace orvella::update
