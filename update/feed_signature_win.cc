/*
 * Checks a feed's signature with the system's CNG. The sizes and the key's header are checked
 * first, then the feed is hashed, the key imported and the digest verified against the signature.
 * A refusal at any step returns false with its own sentence in |*error|, and the CNG handles
 * opened here are closed before the call returns.
 */
#include "update/feed_signature.h"

#include <memory>
#include <string>

#include "update/internal/system_apis_win.h"
#include "update/sha256.h"

namespace orvella::update {
namespace {

using internal::BCryptApi;

// "ECS1": a public key on P-256 for ECDSA.
constexpr ULONG kP256PublicMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;

// Gives back false so that a check can set its reason and leave in one statement; |error| must not
// be null.
bool Refuse(std::string* error, const char* reason) {
  *error = reason;
  return false;
}

}  // namespace

bool VerifyFeedSignature(const uint8_t* key_blob, std::string_view feed,
                         std::string_view signature, std::string* error) {
  if (signature.size() != kFeedSignatureSize) {
    return Refuse(error, "the signature is not 64 bytes");
  }
  // The blob begins with 8 bytes of magic and key size, followed by x and y. Its length is not
  // passed in, so the caller must provide all kFeedKeySize bytes.
  const auto* header = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(key_blob);
  if (header->dwMagic != kP256PublicMagic || header->cbKey != 32) {
    return Refuse(error, "the built-in key is not a P-256 public key");
  }
  const BCryptApi* api = BCryptApi::Get();
  std::unique_ptr<Sha256> sha256 = Sha256::Make();
  if (api == nullptr || sha256 == nullptr) {
    return Refuse(error, "the system offers no ECDSA or SHA-256 (bcrypt.dll)");
  }
  sha256->Update(reinterpret_cast<const uint8_t*>(feed.data()), feed.size());
  Sha256Digest digest = sha256->Finish();

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(api->OpenAlgorithmProvider(
          &algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
    return Refuse(error, "the system offers no ECDSA on P-256");
  }
  // Stays null when the import fails, which lets the end tell an unusable key from a signature
  // that does not match.
  BCRYPT_KEY_HANDLE key = nullptr;
  bool verified = false;
  if (BCRYPT_SUCCESS(api->ImportKeyPair(
          algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
          const_cast<PUCHAR>(key_blob), static_cast<ULONG>(kFeedKeySize), 0))) {
    verified = BCRYPT_SUCCESS(api->VerifySignature(
        key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
        reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())),
        static_cast<ULONG>(signature.size()), 0));
    api->DestroyKey(key);
  } else {
    *error = "the built-in key cannot be imported";
  }
  api->CloseAlgorithmProvider(algorithm, 0);
  if (!verified && key != nullptr) {
    *error = "the signature does not match the built-in key";
  }
  return verified;
}

}  // namespace orvella::update
