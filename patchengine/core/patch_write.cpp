// Writer of the patch container, for the build tool: entries checked as the reader checks them,
// the metadata block, the protection (key derivation and sealing) and the digest. The engine
// library only reads, so it does not carry this.
#include <algorithm>
#include <array>

#include "patchengine/core/patch_format.h"
#include "patchengine/core/patch_format_internal.h"

namespace velmora::patch {

using namespace internal;

namespace {

// Appends one entry in the reader's field order. Path and source lengths are narrowed to 16 bits
// without a test here, so WritePatch runs CheckEntry first. The fixed fields take 100 bytes: a
// 7-byte path with 20 bytes of data gives 127, and a 5-byte source adds 7 more, its length field
// included.
void EncodeEntry(const Entry& e, std::vector<std::uint8_t>* o) {
  o->push_back(std::uint8_t(e.op));
  o->push_back(e.source.empty() ? 0 : kEntryHasSource);
  Put16(o, std::uint16_t(e.path.size()));
  PutBytes(o, std::span(reinterpret_cast<const std::uint8_t*>(e.path.data()), e.path.size()));
  if (!e.source.empty()) {
    Put16(o, std::uint16_t(e.source.size()));
    PutBytes(o, std::span(reinterpret_cast<const std::uint8_t*>(e.source.data()), e.source.size()));
  }
  Put64(o, e.old_size);
  PutBytes(o, e.old_hash);
  Put64(o, e.new_size);
  PutBytes(o, e.new_hash);
  Put64(o, std::uint64_t(e.mtime));
  Put64(o, e.data.size());
  PutBytes(o, e.data);
}

// Both lines are checked before the first append, so a rejected title adds nothing to `o`.
bool EncodeMetadata(const Metadata& m, std::vector<std::uint8_t>* o, Error* err) {
  const std::string empty;
  const std::string& a = m.title_line1 ? *m.title_line1 : empty;
  const std::string& b = m.title_line2 ? *m.title_line2 : empty;
  auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (!ValidTitleLine(bytes(a)) || !ValidTitleLine(bytes(b)))
    return Fail(err, Result::kBadEntry,
                "a title line is longer than " + std::to_string(kMaxTitleLineBytes) +
                    " bytes or holds a control character");
  // The block's size counts its own two bytes: a 5-byte first line and no second give 6 + 5 + 0 =
  // 11.
  Put16(o, std::uint16_t(kMetadataFixed + a.size() + b.size()));
  // The flags keep a line given as empty apart from one not given; both have length 0.
  Put16(o, std::uint16_t((m.title_line1 ? kMetaLine1 : 0) | (m.title_line2 ? kMetaLine2 : 0)));
  o->push_back(std::uint8_t(a.size()));
  o->push_back(std::uint8_t(b.size()));
  PutBytes(o, bytes(a));
  PutBytes(o, bytes(b));
  return true;
}

}  // namespace

bool WritePatch(const Patch& patch, const WriteOptions& options, std::vector<std::uint8_t>* out,
                Error* err) {
  if (patch.entries.size() > 0xFFFFFFFFu)
    return Fail(err, Result::kBadEntry, "too many entries for one patch");
  std::vector<std::uint8_t> body;
  for (const Entry& e : patch.entries) {
    if (!CheckEntry(e, err)) return false;
    // Even a new file of zero bytes needs a codec stream, so empty data is refused whatever
    // new_size says.
    if (OpHasNew(e.op) && e.data.empty())
      return Fail(err, Result::kBadEntry, "entry \"" + e.path + "\" has no content stream");
    EncodeEntry(e, &body);
  }
  const bool prot = !options.password.empty();
  if (prot && (options.kdf_iterations == 0 || options.kdf_iterations > kMaxKdfIterations))
    return Fail(err, Result::kBadEntry, "key derivation iterations out of range");

  // Failures up to here leave `*out` as it was; later ones leave it partly written, so use it only
  // after true.
  std::vector<std::uint8_t>& o = *out;
  o.assign(std::begin(kMagic), std::end(kMagic));
  Put16(&o, kFormatVersion);
  Put16(&o, (prot ? kFlagProtected : 0) | (patch.metadata.empty() ? 0 : kFlagMetadata));
  Put32(&o, std::uint32_t(patch.entries.size()));
  Put32(&o, 0);
  // Sealing keeps the length, so the plain body's size also holds for the sealed one.
  Put64(&o, body.size());
  if (!patch.metadata.empty() && !EncodeMetadata(patch.metadata, &o, err)) return false;
  if (prot) {
    // Drawn anew on each call, since GCM must not use a nonce twice under one key. The same patch
    // and password therefore give different bytes each time.
    std::uint8_t salt[kSaltSize], nonce[crypto::kGcmNonceSize];
    std::string cerr;
    if (!crypto::RandomBytes(salt, &cerr) || !crypto::RandomBytes(nonce, &cerr))
      return Fail(err, Result::kInternal, cerr);
    Put32(&o, kKdfPbkdf2Sha256);
    Put32(&o, options.kdf_iterations);
    PutBytes(&o, salt);
    PutBytes(&o, nonce);
    const std::size_t tag_at = o.size();
    // Room for the tag is made before `aad` is taken, because a resize may move the buffer under
    // the span. `aad` stops at tag_at, so header, metadata, iterations, salt and nonce are
    // authenticated though readable.
    o.resize(o.size() + crypto::kGcmTagSize);
    std::array<std::uint8_t, crypto::kAesKeySize> key{};
    std::vector<std::uint8_t> cipher(body.size());
    std::array<std::uint8_t, crypto::kGcmTagSize> tag{};
    const std::span<const std::uint8_t> aad(o.data(), tag_at);
    const bool ok =
        crypto::DeriveKeyPbkdf2Sha256(options.password, salt, options.kdf_iterations, key, &cerr) &&
        crypto::AesGcmSeal(key, std::span<const std::uint8_t, 12>(nonce), aad, body, cipher, tag,
                           &cerr);
    // Wiped before `ok` is tested, so the key and plain body are also cleared on failure.
    crypto::Wipe(key);
    crypto::Wipe(body);
    if (!ok) return Fail(err, Result::kInternal, cerr);
    std::copy(tag.begin(), tag.end(), o.begin() + tag_at);
    body = std::move(cipher);
  }
  PutBytes(&o, body);
  // Taken over the sealed bytes and the tag, so it can be checked without the password.
  const auto digest = crypto::Sha256Of(o);
  PutBytes(&o, digest);
  return true;
}

}  // namespace velmora::patch
