// The few cryptographic primitives the patch container needs: SHA-256 for content identity,
// PBKDF2-HMAC-SHA256 to turn a password into a key, AES-256-GCM to seal protected patch data, and a
// source of random salts and nonces. Declared once here; the native build implements them with
// OpenSSL and the Windows build with the system's BCrypt, so both sides compute the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Incremental SHA-256, for contents that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::span<const std::uint8_t> data);
  Sha256Digest Finish();

 private:
  void* state_;  // the platform's hashing object
};

inline Sha256Digest Sha256Of(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.Update(data);
  return h.Finish();
}

bool DeriveKeyPbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                           std::uint32_t iterations, std::span<std::uint8_t, kAesKeySize> key,
                           std::string* err);

// Encrypts `plain` into `cipher` (same size) and writes the tag.
bool AesGcmSeal(std::span<const std::uint8_t, kAesKeySize> key,
                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
                std::span<std::uint8_t> cipher, std::span<std::uint8_t, kGcmTagSize> tag,
                std::string* err);

// Decrypts and checks the tag; false (and `*tag_mismatch` set) when the key or data is wrong.
bool AesGcmOpen(std::span<const std::uint8_t, kAesKeySize> key,
                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> cipher,
                std::span<const std::uint8_t, kGcmTagSize> tag, std::span<std::uint8_t> plain,
                bool* tag_mismatch, std::string* err);

bool RandomBytes(std::span<std::uint8_t> out, std::string* err);

// Overwrites key material before it is released, in a way the optimiser keeps.
void Wipe(std::span<std::uint8_t> bytes);

}  // namespace velmora::crypto
