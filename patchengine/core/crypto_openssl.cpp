// The container's primitives on the build machine, through OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "patchengine/core/crypto.h"

namespace velmora::crypto {

// The digest context is kept behind the header's `void*`, so that users of the header need no
// OpenSSL types. Each method casts it back.
Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_));
}
void Sha256::Update(std::span<const std::uint8_t> data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data.data(), data.size());
}
// Closes the digest: the context cannot take more data after this without a new initialisation.
Sha256Digest Sha256::Finish() {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), d.data(), &n);
  return d;
}

bool DeriveKeyPbkdf2Sha256(std::string_view password, std::span<const std::uint8_t> salt,
                           std::uint32_t iterations, std::span<std::uint8_t, kAesKeySize> key,
                           std::string* err) {
  // OpenSSL takes the password length and the iteration count as int, so larger values are refused
  // before the casts below could change them. Zero iterations are refused too.
  if (iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX) {
    *err = "bad key derivation parameters";
    return false;
  }
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()),
                        int(iterations), EVP_sha256(), int(key.size()), key.data()) != 1) {
    *err = "key derivation failed";
    return false;
  }
  return true;
}

namespace {
// Frees the context on every return path. The allocation may give null, which the free call
// accepts, but the callers test `ctx` before using it.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// EVP takes int lengths: feed large inputs in pieces.
template <typename F>
bool InChunks(std::span<const std::uint8_t> in, std::uint8_t* out, F step) {
  // 2^30 fits in an int and is a multiple of the 16-byte AES block. An input of 2.5 GiB goes
  // through as 1 GiB, 1 GiB and 0.5 GiB; an empty one makes no call and succeeds.
  constexpr std::size_t kChunk = 1 << 30;
  for (std::size_t off = 0; off < in.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, in.size() - off);
    int len = 0;
    // GCM gives one byte out for each byte in, so input and output share one offset, and a piece
    // that returns another length is a failure.
    if (!step(out + off, &len, in.data() + off, int(n)) || std::size_t(len) != n) return false;
  }
  return true;
}
}  // namespace

// The steps form one `&&` chain, because EVP wants them in this order: key and nonce, additional
// data, plain text, final call, tag. The first failure skips the rest. The caller must not use one
// nonce twice with the same key, since GCM loses its protection then.
bool AesGcmSeal(std::span<const std::uint8_t, kAesKeySize> key,
                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
                std::span<std::uint8_t> cipher, std::span<std::uint8_t, kGcmTagSize> tag,
                std::string* err) {
  CipherCtx c;
  int len = 0;
  std::uint8_t last[16];
  const bool ok =
      c.ctx && cipher.size() == plain.size() &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
      InChunks(plain, cipher.data(),
               [&](std::uint8_t* o, int* l, const std::uint8_t* i, int n) {
                 return EVP_EncryptUpdate(c.ctx, o, l, i, n) == 1;
               }) &&
      EVP_EncryptFinal_ex(c.ctx, last, &len) == 1 && len == 0 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) == 1;
  if (!ok) *err = "encryption failed";
  return ok;
}

bool AesGcmOpen(std::span<const std::uint8_t, kAesKeySize> key,
                std::span<const std::uint8_t, kGcmNonceSize> nonce,
                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> cipher,
                std::span<const std::uint8_t, kGcmTagSize> tag, std::span<std::uint8_t> plain,
                bool* tag_mismatch, std::string* err) {
  *tag_mismatch = false;
  CipherCtx c;
  int len = 0;
  // The control call takes a non-const pointer, so the expected tag is copied first.
  std::uint8_t t[kGcmTagSize];
  std::copy(tag.begin(), tag.end(), t);
  std::uint8_t last[16];
  // Here the data is decrypted but not yet verified. The expected tag has to be set before the
  // final call, which does the comparison. A failure up to this point leaves `*tag_mismatch`
  // false.
  const bool setup =
      c.ctx && plain.size() == cipher.size() &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
      InChunks(cipher, plain.data(),
               [&](std::uint8_t* o, int* l, const std::uint8_t* i, int n) {
                 return EVP_DecryptUpdate(c.ctx, o, l, i, n) == 1;
               }) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(sizeof t), t) == 1;
  if (!setup) {
    *err = "decryption failed";
    return false;
  }
  // The final call compares the tags. If they differ, the plain text already written by the chain
  // above is unverified and is wiped before returning.
  if (EVP_DecryptFinal_ex(c.ctx, last, &len) != 1) {
    Wipe(plain);
    *tag_mismatch = true;
    *err = "authentication failed";
    return false;
  }
  return true;
}

bool RandomBytes(std::span<std::uint8_t> out, std::string* err) {
  // The length is an int here too, and RAND_bytes reports success with exactly 1.
  if (out.size() > INT_MAX || RAND_bytes(out.data(), int(out.size())) != 1) {
    *err = "no random bytes available";
    return false;
  }
  return true;
}

void Wipe(std::span<std::uint8_t> bytes) {
  // An ordinary memset of memory that is not read again may be dropped by the optimiser; this call
  // is not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace velmora::crypto
