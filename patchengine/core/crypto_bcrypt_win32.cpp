// The container's primitives inside the engine library, through the system's BCrypt, so that the
// library carries no cryptographic code of its own and imports nothing beyond system DLLs.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>

#include "patchengine/core/crypto.h"

namespace velmora::crypto {
namespace {

#ifndef STATUS_AUTH_TAG_MISMATCH
// Defined here just when the Windows headers in use have not supplied it as a macro. AesGcmOpen
// needs this one status by name, to tell a failed tag check from every other failure.
constexpr NTSTATUS STATUS_AUTH_TAG_MISMATCH = NTSTATUS(0xC000A002L);
#endif

// NTSTATUS is signed and failures have the top bit set, so they read as negative numbers: 0
// passes, 0xC000A002 does not.
bool Ok(NTSTATUS s) {
  return s >= 0;
}

// Owns one algorithm provider handle. There are no exceptions here: a null `h` is how a failed
// open shows, so test it before use.
struct Alg {
  BCRYPT_ALG_HANDLE h = nullptr;
  Alg(LPCWSTR id, ULONG flags) {
    if (!Ok(BCryptOpenAlgorithmProvider(&h, id, nullptr, flags))) h = nullptr;
  }
  ~Alg() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};

// One running hash and the provider it belongs to. The destructor body destroys the hash first and
// the member `alg` is closed after it, so the provider outlives the hash.
struct HashState {
  Alg alg{BCRYPT_SHA256_ALGORITHM, 0};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  // The null, zero-length object buffer makes BCrypt allocate the hash object itself.
  HashState() { ok = alg.h && Ok(BCryptCreateHash(alg.h, &hash, nullptr, 0, nullptr, 0, 0)); }
  ~HashState() {
    if (hash) BCryptDestroyHash(hash);
  }
};

// An AES key bound to GCM mode. Both users test `ok` before they rely on the result; as in
// HashState, the key handle goes before its provider.
struct Key {
  Alg alg{BCRYPT_AES_ALGORITHM, 0};
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  explicit Key(std::span<const std::uint8_t, kAesKeySize> bytes) {
    static const wchar_t kGcm[] = BCRYPT_CHAIN_MODE_GCM;
    // The order matters: a key takes over the provider's chaining mode when it is generated, so
    // the mode must be set first. `sizeof kGcm` counts bytes, including the terminating null.
    ok = alg.h &&
         Ok(BCryptSetProperty(alg.h, BCRYPT_CHAINING_MODE, (PUCHAR)kGcm, sizeof kGcm, 0)) &&
         Ok(BCryptGenerateSymmetricKey(alg.h, &key, nullptr, 0, (PUCHAR)bytes.data(),
                                       ULONG(bytes.size()), 0));
  }
  ~Key() {
    if (key) BCryptDestroyKey(key);
  }
};

// The returned structure only points at the nonce, the additional data and the tag, so all three
// must stay alive until the cipher call is over. The tag is written when sealing and read when
// opening.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> aad,
                                              std::uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = (PUCHAR)nonce.data();
  info.cbNonce = ULONG(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : (PUCHAR)aad.data();
  info.cbAuthData = ULONG(aad.size());
  info.pbTag = tag;
  info.cbTag = ULONG(kGcmTagSize);
  return info;
}

}  // namespace

Sha256::Sha256() : state_(new HashState) {}
Sha256::~Sha256() {
  delete static_cast<HashState*>(state_);
}
// The first failure sticks in `ok`: later pieces are ignored and Finish reports the failure
// through its digest.
void Sha256::Update(std::span<const std::uint8_t> data) {
  auto* s = static_cast<HashState*>(state_);
  if (s->ok && !data.empty() &&
      !Ok(BCryptHashData(s->hash, (PUCHAR)data.data(), ULONG(data.size()), 0)))
    s->ok = false;
}
// Ends the hash; the object takes no further data afterwards.
Sha256Digest Sha256::Finish() {
  auto* s = static_cast<HashState*>(state_);
  Sha256Digest d{};
  // A failed hash leaves an all-zero digest, which never equals a real content's digest in
  // practice and so fails every comparison safely.
  if (s->ok && !Ok(BCryptFinishHash(s->hash, d.data(), ULONG(d.size()), 0))) d.fill(0);
  return d;
}

bool DeriveKeyPbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                           std::uint32_t iterations, std::span<std::uint8_t, kAesKeySize> key,
                           std::string* err) {
  // PBKDF2 runs on HMAC, so the SHA-256 provider must be opened with the HMAC flag.
  Alg hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!hmac.h || iterations == 0 || password.size() > ULONG_MAX) {
    *err = "key derivation is not available";
    return false;
  }
  if (!Ok(BCryptDeriveKeyPBKDF2(hmac.h, (PUCHAR)password.data(), ULONG(password.size()),
                                (PUCHAR)salt.data(), ULONG(salt.size()), iterations, key.data(),
                                ULONG(key.size()), 0))) {
    *err = "key derivation failed";
    return false;
  }
  return true;
}

bool AesGcmSeal(std::span<const std::uint8_t, kAesKeySize> key,
                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
                std::span<std::uint8_t> cipher, std::span<std::uint8_t, kGcmTagSize> tag,
                std::string* err) {
  Key k(key);
  auto info = GcmInfo(nonce, aad, tag.data());
  ULONG done = 0;
  // GCM adds no padding, so the output must be exactly as long as the input, and `done` is
  // compared with it as well.
  if (!k.ok || cipher.size() != plain.size() ||
      !Ok(BCryptEncrypt(k.key, (PUCHAR)plain.data(), ULONG(plain.size()), &info, nullptr, 0,
                        cipher.data(), ULONG(cipher.size()), &done, 0)) ||
      done != plain.size()) {
    *err = "encryption failed";
    return false;
  }
  return true;
}

bool AesGcmOpen(std::span<const std::uint8_t, kAesKeySize> key,
                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> cipher,
                std::span<const std::uint8_t, kGcmTagSize> tag, std::span<std::uint8_t> plain,
                bool* tag_mismatch, std::string* err) {
  *tag_mismatch = false;
  Key k(key);
  std::uint8_t t[kGcmTagSize];
  // The info structure wants a writable tag pointer, hence the local copy.
  std::copy(tag.begin(), tag.end(), t);
  auto info = GcmInfo(nonce, aad, t);
  ULONG done = 0;
  if (!k.ok || plain.size() != cipher.size()) {
    *err = "decryption is not available";
    return false;
  }
  const NTSTATUS s = BCryptDecrypt(k.key, (PUCHAR)cipher.data(), ULONG(cipher.size()), &info,
                                   nullptr, 0, plain.data(), ULONG(plain.size()), &done, 0);
  // Must come before the general check below, which would otherwise report a wrong key as a plain
  // failure and leave `*tag_mismatch` false.
  if (s == STATUS_AUTH_TAG_MISMATCH) {
    // Decrypted bytes may already be in the buffer although their tag did not match; the caller
    // must not get to use them.
    Wipe(plain);
    *tag_mismatch = true;
    *err = "authentication failed";
    return false;
  }
  if (!Ok(s) || done != cipher.size()) {
    Wipe(plain);
    *err = "decryption failed";
    return false;
  }
  return true;
}

bool RandomBytes(std::span<std::uint8_t> out, std::string* err) {
  // With the system-preferred flag the provider handle must be null, so nothing has to be opened
  // or closed.
  if (!Ok(BCryptGenRandom(nullptr, out.data(), ULONG(out.size()),
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    *err = "no random bytes available";
    return false;
  }
  return true;
}

void Wipe(std::span<std::uint8_t> bytes) {
  SecureZeroMemory(bytes.data(), bytes.size());
}

}  // namespace velmora::crypto
