// Hand-made patch data for the reader's hostile-input tests.
#include "tests/native/untrusted/raw_patch.h"

#include <array>
#include <stdexcept>

#include "patchengine/codec/delta_encode.h"

namespace rawpatch {
namespace {

// Writes the low `bytes` bytes of `v`, least significant first, and drops higher bits: 0x0102 in 2
// bytes becomes 02 01. `bytes` must not exceed 8, the width of `v`.
void Put(std::vector<std::uint8_t>* o, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o->push_back(std::uint8_t(v >> (8 * i)));
}
void PutBytes(std::vector<std::uint8_t>* o, std::span<const std::uint8_t> b) {
  o->insert(o->end(), b.begin(), b.end());
}

// Always 24 bytes (4+2+2+4+4+8). A claimed value replaces only the number written; the body that
// follows keeps its real size.
std::vector<std::uint8_t> Header(std::uint64_t body_len, std::uint32_t count, const RawHeader& h,
                                 std::uint16_t extra_flags) {
  std::vector<std::uint8_t> o = {'V', 'B', 'U', 'P'};
  Put(&o, h.version, 2);
  Put(&o, h.flags | extra_flags, 2);
  Put(&o, h.claimed_count.value_or(count), 4);
  Put(&o, 0, 4);
  Put(&o, h.claimed_body_length.value_or(body_len), 8);
  return o;
}

// Hashes all that `o` holds so far, so it has to be the last step: bytes changed or added
// afterwards would no longer match the digest.
void Seal(std::vector<std::uint8_t>* o) {
  const auto digest = velmora::crypto::Sha256Of(*o);
  PutBytes(o, digest);
}

}  // namespace

std::vector<std::uint8_t> Body(const std::vector<RawEntry>& entries) {
  std::vector<std::uint8_t> o;
  for (const RawEntry& e : entries) {
    o.push_back(e.op);
    o.push_back(e.flags);
    // A claim changes this number but not the path bytes below, so a reader that believes it finds
    // every later field shifted. Without a claim, a path over 65535 bytes wraps.
    Put(&o, e.claimed_path_length.value_or(std::uint16_t(e.path.size())), 2);
    o.insert(o.end(), e.path.begin(), e.path.end());
    Put(&o, e.old_size, 8);
    PutBytes(&o, e.old_hash);
    Put(&o, e.new_size, 8);
    PutBytes(&o, e.new_hash);
    Put(&o, std::uint64_t(e.mtime), 8);
    Put(&o, e.claimed_data_length.value_or(e.data.size()), 8);
    PutBytes(&o, e.data);
  }
  return o;
}

std::vector<std::uint8_t> Container(const std::vector<std::uint8_t>& body, std::uint32_t count,
                                    const RawHeader& h) {
  std::vector<std::uint8_t> o = Header(body.size(), count, h, 0);
  PutBytes(&o, body);
  Seal(&o);
  return o;
}

// `count` is written as given and not compared with `body`, so a false count is sealed like a true
// one.
std::vector<std::uint8_t> ProtectedContainer(const std::vector<std::uint8_t>& body,
                                             std::uint32_t count, const std::string& password,
                                             std::uint32_t iterations, const RawHeader& h) {
  std::vector<std::uint8_t> o = Header(body.size(), count, h, 1);
  const std::array<std::uint8_t, 16> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::array<std::uint8_t, 12> nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  Put(&o, 1, 4);  // PBKDF2-HMAC-SHA256
  Put(&o, iterations, 4);
  PutBytes(&o, salt);
  PutBytes(&o, nonce);
  std::array<std::uint8_t, velmora::crypto::kAesKeySize> key{};
  std::array<std::uint8_t, velmora::crypto::kGcmTagSize> tag{};
  // GCM ciphertext is as long as its plaintext, so the body length already in the header holds for
  // both.
  std::vector<std::uint8_t> cipher(body.size());
  std::string err;
  // `o` goes in as the additional authenticated data, 60 bytes from the magic through the nonce.
  // The tag and ciphertext may be appended only after this call.
  if (!velmora::crypto::DeriveKeyPbkdf2Sha256(password, salt, iterations, key, &err) ||
      !velmora::crypto::AesGcmSeal(key, nonce, o, body, cipher, tag, &err))
    throw std::runtime_error("cannot seal a test patch: " + err);
  PutBytes(&o, tag);
  PutBytes(&o, cipher);
  Seal(&o);
  return o;
}

RawEntry AddEntry(const std::string& path, const std::string& content) {
  RawEntry e;
  e.op = 1;
  e.path = path;
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  // Size and hash describe the plain content, while `data` holds the encoded stream, whose length
  // may differ.
  e.new_size = bytes.size();
  e.new_hash = velmora::crypto::Sha256Of(bytes);
  std::string err;
  if (!velmora::codec::MakeDelta({}, bytes, &e.data, &err))
    throw std::runtime_error("cannot encode a test entry: " + err);
  return e;
}

}  // namespace rawpatch
