// Reader of the patch container; the writer, which only the build tool needs, is patch_write.cpp.
// Every read is bounds-checked against the data that is there; every reserved field must be zero,
// so that later versions can give them a meaning.
#include "patchengine/core/patch_format.h"

#include <algorithm>
#include <cstring>

#include "patchengine/core/patch_format_internal.h"

namespace velmora::patch {

using namespace internal;

namespace {

// A cursor over bytes that refuses to read past their end.
class Reader {
 public:
  // Only a view is held: the pointers Take hands out lead into the caller's bytes and are good
  // only while those bytes live.
  explicit Reader(std::span<const std::uint8_t> d) : d_(d) {}
  bool Take(std::size_t n, const std::uint8_t** p) {
    // The request is compared with what is left, not pos_ + n with the size, since that sum could
    // wrap for a huge n. The subtraction cannot wrap, because pos_ moves only after this test and
    // so stays at or below the size. A refused Take leaves the cursor and *p as they were.
    if (n > d_.size() - pos_) return false;
    *p = d_.data() + pos_;
    pos_ += n;
    return true;
  }
  std::size_t left() const { return d_.size() - pos_; }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
};

bool ValidOp(std::uint8_t op) {
  return op >= 1 && op <= 7;
}

}  // namespace

// The rules an entry must keep whatever bytes it came from: a known operation, paths that stay
// below the target directory, and no values in fields its operation does not use. DecodeEntries
// runs it on each entry before adding it to the list. An empty content stream is not refused here;
// the decoder tests for that itself.
bool internal::CheckEntry(const Entry& e, Error* err) {
  if (!ValidOp(std::uint8_t(e.op)))
    return Fail(err, Result::kBadEntry, "entry has an unknown operation");
  if (!IsSafeRelativePath(e.path))
    return Fail(err, Result::kUnsafePath,
                "entry path \"" + e.path + "\" is not a safe relative path");
  // A source is the old name of a renamed file, so it makes sense only for kPatch and must differ
  // from the path. It passes the same path test, because it too is joined to the target directory.
  if (!e.source.empty()) {
    if (e.op != Op::kPatch)
      return Fail(err, Result::kBadEntry, "entry \"" + e.path + "\" has a source but is no patch");
    if (!IsSafeRelativePath(e.source))
      return Fail(err, Result::kUnsafePath,
                  "entry source \"" + e.source + "\" is not a safe relative path");
    if (e.source == e.path)
      return Fail(err, Result::kBadEntry, "entry \"" + e.path + "\" is its own source");
  }
  const crypto::Sha256Digest zero{};
  // Fields without a meaning for the operation must be zero, like the reserved ones. A kAdd,
  // kMkdir or kRmdir entry with an old size of 5 is refused, not silently accepted.
  if (!OpHasOld(e.op) && (e.old_size != 0 || e.old_hash != zero))
    return Fail(err, Result::kBadEntry, "entry \"" + e.path + "\" carries an unused old state");
  if (!OpHasNew(e.op) && (e.new_size != 0 || e.new_hash != zero || e.mtime != 0 || !e.data.empty()))
    return Fail(err, Result::kBadEntry, "entry \"" + e.path + "\" carries an unused new state");
  return true;
}

namespace {

// Walks the body once, front to back, and succeeds only when exactly `count` entries use up all of
// it. On failure the list keeps the entries read before the bad one, so a caller must not use it
// unless the result is true.
bool DecodeEntries(std::span<const std::uint8_t> body, std::uint32_t count,
                   std::vector<Entry>* entries, Error* err) {
  Reader r(body);
  entries->clear();
  // Each entry takes at least kEntryFixed + 1 bytes, so a count beyond that is a lie; the list
  // grows only with entries actually read.
  if (count > body.size() / (kEntryFixed + 1))
    return Fail(err, Result::kCorrupt, "patch data names more entries than it holds");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p;
    // These four bytes are the operation, the flags and the 16-bit path length. The path and the
    // optional source follow, then the rest of the fixed part. They must be read out before the
    // next Take, which moves p.
    if (!r.Take(4, &p)) return Fail(err, Result::kCorrupt, "patch entry is cut short");
    Entry e;
    if (!ValidOp(p[0])) return Fail(err, Result::kBadEntry, "patch entry has an unknown operation");
    e.op = Op(p[0]);
    const std::uint8_t flags = p[1];
    if ((flags & ~kEntryHasSource) != 0)
      return Fail(err, Result::kBadEntry, "patch entry has reserved flags set");
    const std::uint16_t path_len = Get16(p + 2);
    if (path_len == 0 || path_len > kMaxPathBytes)
      return Fail(err, Result::kBadEntry, "patch entry has a bad path length");
    if (!r.Take(path_len, &p)) return Fail(err, Result::kCorrupt, "patch entry is cut short");
    e.path.assign(reinterpret_cast<const char*>(p), path_len);
    if (flags & kEntryHasSource) {
      if (!r.Take(2, &p)) return Fail(err, Result::kCorrupt, "patch entry is cut short");
      const std::uint16_t source_len = Get16(p);
      if (source_len == 0 || source_len > kMaxPathBytes)
        return Fail(err, Result::kBadEntry, "patch entry has a bad source path length");
      if (!r.Take(source_len, &p)) return Fail(err, Result::kCorrupt, "patch entry is cut short");
      e.source.assign(reinterpret_cast<const char*>(p), source_len);
    }
    // The offsets below reach 96 bytes past p: 8 for the old size, 32 for its hash, the same 40
    // for the new state, 8 for the time and 8 for the data length. kEntryFixed therefore has to be
    // at least 100, counting the four bytes already taken.
    if (!r.Take(kEntryFixed - 4, &p))
      return Fail(err, Result::kCorrupt, "patch entry is cut short");
    e.old_size = Get64(p);
    std::memcpy(e.old_hash.data(), p + 8, 32);
    e.new_size = Get64(p + 40);
    std::memcpy(e.new_hash.data(), p + 48, 32);
    e.mtime = std::int64_t(Get64(p + 80));
    const std::uint64_t data_len = Get64(p + 88);
    // Compared while still 64 bits wide: cast to a 32-bit size_t first, a length of 2^32 + 1 would
    // become 1 and pass.
    if (data_len > r.left()) return Fail(err, Result::kCorrupt, "patch entry data is cut short");
    if (!r.Take(std::size_t(data_len), &p)) return Fail(err, Result::kCorrupt, "cut short");
    e.data.assign(p, p + data_len);
    if (!CheckEntry(e, err)) return false;
    // This holds for an empty new file too: its new_size is 0, but its stream must still have at
    // least one byte.
    if (OpHasNew(e.op) && e.data.empty())
      return Fail(err, Result::kBadEntry, "entry \"" + e.path + "\" has no content stream");
    entries->push_back(std::move(e));
  }
  if (r.left() != 0) return Fail(err, Result::kCorrupt, "patch data has bytes after its entries");
  return true;
}

// ---------------------------------------------------------------- the metadata block
// Behind the header when flag bit 1 is set, in front of the protection block, so it is outside
// the sealed body and inside the digest (and, when protected, in the associated data):
//   2 bytes block length n = 6 + a + b, 2 bytes fields given (bit 0: title line 1, bit 1: title
//   line 2, the rest reserved), 1 byte a, 1 byte b, a bytes of line 1, b bytes of line 2.
// The block's length from its first field, bounded by what a valid block can take.
bool MetadataLength(std::span<const std::uint8_t> rest, std::size_t* n, Error* err) {
  // Runs before the digest is checked, since the block's length is needed to lay out the rest;
  // hence the tight bounds on a value that may still be damaged.
  if (rest.size() < 2) return Fail(err, Result::kTruncated, "patch data is cut short");
  *n = Get16(rest.data());
  if (*n < kMetadataFixed || *n > kMetadataFixed + 2 * kMaxTitleLineBytes)
    return Fail(err, Result::kCorrupt, "patch metadata block has a bad length");
  return true;
}

// Needs a block cut to exactly the length MetadataLength accepted, so that the six fixed bytes
// read here are there. *m is written only once everything has passed.
bool DecodeMetadata(std::span<const std::uint8_t> block, Metadata* m, Error* err) {
  const std::uint8_t* p = block.data();
  const std::uint16_t given = Get16(p + 2);
  const std::size_t a = p[4], b = p[5];
  // A block that gives neither line is refused as well: a patch without titles has to leave out
  // the block and its header flag.
  if ((given & ~(kMetaLine1 | kMetaLine2)) != 0 || given == 0)
    return Fail(err, Result::kCorrupt, "patch metadata block has reserved fields set");
  // With a first line of 5 bytes and no second, a is 5, b is 0 and the block must be 11 bytes
  // long. A line whose bit is clear must have length 0. The exact sum also keeps the two subspans
  // below inside the block.
  if (kMetadataFixed + a + b != block.size() || (!(given & kMetaLine1) && a) ||
      (!(given & kMetaLine2) && b))
    return Fail(err, Result::kCorrupt, "patch metadata block has bad lengths");
  const auto la = block.subspan(kMetadataFixed, a), lb = block.subspan(kMetadataFixed + a, b);
  if (!ValidTitleLine(la) || !ValidTitleLine(lb))
    return Fail(err, Result::kCorrupt, "patch metadata block holds a bad title line");
  *m = Metadata{};
  // The bit, not the length, decides whether a line is set, so a line that was not given stays
  // distinct from one that was.
  if (given & kMetaLine1) m->title_line1.emplace(la.begin(), la.end());
  if (given & kMetaLine2) m->title_line2.emplace(lb.begin(), lb.end());
  return true;
}

// The parts of a patch as ParseLayout found them. The spans point into the caller's data and own
// nothing, so that data must outlive the Layout.
struct Layout {
  std::uint16_t version = 0;
  std::uint16_t flags = 0;
  std::uint32_t count = 0;
  std::span<const std::uint8_t> header_and_protection;  // authenticated as associated data
  std::span<const std::uint8_t> protection;
  std::span<const std::uint8_t> body;
  crypto::Sha256Digest digest{};
  Metadata metadata;
};

// Splits the data into header, metadata block, protection block, body and digest, in that order.
// Sizes are settled first, then the digest is compared, and only then are the metadata and the key
// derivation settings interpreted. It needs no password, so both InspectPatch and ReadPatch start
// here.
bool ParseLayout(std::span<const std::uint8_t> data, Layout* l, Error* err) {
  if (data.size() < kHeaderSize)
    return Fail(err, Result::kTruncated, "patch data is shorter than its header");
  if (std::memcmp(data.data(), kMagic, 4) != 0)
    return Fail(err, Result::kCorrupt, "patch data does not begin with the patch signature");
  l->version = Get16(data.data() + 4);
  // Tested before any later field, because another version may lay out the rest differently.
  if (l->version != kFormatVersion)
    return Fail(err, Result::kUnsupportedVersion,
                "patch format version " + std::to_string(l->version) +
                    " is not supported by this engine (it reads version " +
                    std::to_string(kFormatVersion) + ")");
  l->flags = Get16(data.data() + 6);
  if ((l->flags & ~(kFlagProtected | kFlagMetadata)) != 0)
    return Fail(err, Result::kCorrupt, "patch header has reserved flags set");
  l->count = Get32(data.data() + 8);
  if (Get32(data.data() + 12) != 0)
    return Fail(err, Result::kCorrupt, "patch header has a reserved field set");
  const std::uint64_t body_len = Get64(data.data() + 16);
  const std::size_t prot = (l->flags & kFlagProtected) ? kProtectionSize : 0;
  std::size_t meta = 0;
  if ((l->flags & kFlagMetadata) && !MetadataLength(data.subspan(kHeaderSize), &meta, err))
    return false;
  const std::uint64_t fixed = kHeaderSize + meta + prot + kDigestSize;
  // The first test keeps the subtraction from wrapping, and body_len is never added to anything,
  // so a huge value cannot overflow. With 200 bytes of data and 120 fixed, body_len has to be
  // exactly 80: 81 is cut short here, 79 is too long below.
  if (data.size() < fixed || body_len > data.size() - fixed)
    return Fail(err, Result::kTruncated, "patch data is cut short");
  if (body_len < data.size() - fixed)
    return Fail(err, Result::kCorrupt, "patch data is longer than its header says");
  const std::size_t digest_at = data.size() - kDigestSize;
  std::memcpy(l->digest.data(), data.data() + digest_at, kDigestSize);
  // The digest covers everything in front of itself, including the sealed body as stored, so
  // damage is told apart from a wrong password before one is asked for.
  if (crypto::Sha256Of(data.first(digest_at)) != l->digest)
    return Fail(err, Result::kCorrupt, "patch data is corrupted (checksum mismatch)");
  // A set metadata flag means a nonzero meta, because MetadataLength refuses anything shorter than
  // the fixed part.
  if (meta && !DecodeMetadata(data.subspan(kHeaderSize, meta), &l->metadata, err)) return false;
  l->protection = data.subspan(kHeaderSize + meta, prot);
  l->header_and_protection = data.first(kHeaderSize + meta + prot);
  l->body = data.subspan(kHeaderSize + meta + prot, std::size_t(body_len));
  if (prot) {
    const std::uint8_t* p = l->protection.data();
    // The protection block holds the key derivation id, the iteration count, the salt, a 12-byte
    // nonce and the 16-byte tag. Bounding the count here keeps ReadPatch from starting a
    // derivation of unreasonable length.
    const std::uint32_t iters = Get32(p + 4);
    if (Get32(p) != kKdfPbkdf2Sha256)
      return Fail(err, Result::kUnsupportedVersion, "patch uses an unknown key derivation");
    if (iters == 0 || iters > kMaxKdfIterations)
      return Fail(err, Result::kCorrupt, "patch has a bad key derivation setting");
  }
  return true;
}

}  // namespace

std::string_view OpName(Op op) {
  switch (op) {
    case Op::kAdd:
      return "add";
    case Op::kDelete:
      return "delete";
    case Op::kReplace:
      return "replace";
    case Op::kPatch:
      return "patch";
    case Op::kMkdir:
      return "mkdir";
    case Op::kRmdir:
      return "rmdir";
    case Op::kCheck:
      return "check";
  }
  return "unknown";
}

// A kCheck entry has an old state but no new one: it is compared and not written. Directory
// operations have neither.
bool OpHasOld(Op op) {
  return op == Op::kDelete || op == Op::kReplace || op == Op::kPatch || op == Op::kCheck;
}
bool OpHasNew(Op op) {
  return op == Op::kAdd || op == Op::kReplace || op == Op::kPatch;
}

// Tells whether one path component would open a Windows device. "com1.txt" is cut to "com1",
// raised to "COM1" and matches by its digit; "COM10" and "COMMON" do not, as more than one digit
// follows the prefix.
bool IsDeviceName(std::string_view component, NameText text) {
  // Windows compares the name up to its first dot, with trailing blanks and dots dropped, in any
  // letter case: "nul .txt" and "CON  .log" open the device as surely as "NUL" does.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string upper(stem);
  // Only ASCII letters are raised, without regard to the locale, so the bytes of the superscript
  // digits reach the comparison below unchanged.
  for (char& ch : upper) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kDevices)
    if (upper == d) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view n = std::string_view(upper).substr(3);
  if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return true;
  // The superscript digits one to three count as digits here; every ANSI code page that has them
  // holds them at 0xB9, 0xB2 and 0xB3.
  for (const char sup : {'\xB9', '\xB2', '\xB3'}) {
    if (text == NameText::kAnsi && n.size() == 1 && n[0] == sup) return true;
    if (text == NameText::kUtf8 && n.size() == 2 && n[0] == '\xC2' && n[1] == sup) return true;
  }
  return false;
}

bool PathNamesDevice(std::string_view path, NameText text) {
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (IsDeviceName(path.substr(start, end - start), text)) return true;
    start = end + 1;
  }
  return false;
}

// Splits at '/' and refuses the whole path if one component is bad. Empty components are bad,
// which rules out "/a", "a//b" and "a/".
bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  std::size_t start = 0;
  // With "a/" the second round starts at 2, equal to the size; the <= lets that round run and find
  // the empty last component.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view c = path.substr(start, end - start);
    if (c.empty() || c == "." || c == "..") return false;
    // Windows drops trailing dots and blanks, so "a." would alias "a" and "..." would climb.
    if (c.back() == '.' || c.back() == ' ') return false;
    for (char ch : c) {
      const unsigned char u = static_cast<unsigned char>(ch);
      // Refusing the colon rules out drive names and alternate data streams, and refusing the
      // backslash leaves '/' as the one separator. strchr would also match a zero byte, but the
      // control character test has already caught it.
      if (u < 0x20 || std::strchr("\\:*?\"<>|", ch) != nullptr) return false;
    }
    if (IsDeviceName(c, NameText::kAnsi)) return false;
    start = end + 1;
  }
  return true;
}

// Gives what can be known without the password; entry_count is the header's figure, not yet
// compared with the body. *info is left alone on failure.
bool InspectPatch(std::span<const std::uint8_t> data, PatchInfo* info, Error* err) {
  Layout l;
  if (!ParseLayout(data, &l, err)) return false;
  info->version = l.version;
  info->is_protected = (l.flags & kFlagProtected) != 0;
  info->entry_count = l.count;
  info->digest = l.digest;
  info->metadata = l.metadata;
  return true;
}

// Parses the layout anew on each call, so it can be called again with another password on the same
// data, as Run::LoadPatch does. kWrongPassword is the one failure worth another try.
bool ReadPatch(std::span<const std::uint8_t> data, std::string_view password, Patch* patch,
               Error* err) {
  Layout l;
  if (!ParseLayout(data, &l, err)) return false;
  patch->version = l.version;
  patch->metadata = l.metadata;
  // An unprotected patch ignores the password.
  if (l.protection.empty()) return DecodeEntries(l.body, l.count, &patch->entries, err);

  const std::uint8_t* p = l.protection.data();
  std::array<std::uint8_t, crypto::kAesKeySize> key{};
  // GCM adds no padding, so the plain text is exactly as long as the sealed body.
  std::vector<std::uint8_t> plain(l.body.size());
  std::string cerr;
  bool mismatch = false;
  // Everything in front of the tag: the header, the metadata block and the key derivation.
  const std::span<const std::uint8_t> aad =
      l.header_and_protection.first(l.header_and_protection.size() - crypto::kGcmTagSize);
  // The salt starts behind the two 4-byte settings, the nonce behind the salt and the tag behind
  // the nonce. The tag is left out of the associated data because it is computed over that data.
  bool ok = crypto::DeriveKeyPbkdf2Sha256(password, std::span(p + 8, kSaltSize), Get32(p + 4), key,
                                          &cerr);
  if (ok)
    ok = crypto::AesGcmOpen(key, std::span<const std::uint8_t, 12>(p + 8 + kSaltSize, 12), aad,
                            l.body, std::span<const std::uint8_t, 16>(p + 8 + kSaltSize + 12, 16),
                            plain, &mismatch, &cerr);
  // The key is wiped before the result is looked at, so that it happens on failure too.
  crypto::Wipe(key);
  if (!ok) {
    // The digest matched, so data that does not authenticate was sealed under another password.
    if (mismatch) return Fail(err, Result::kWrongPassword, "the password is not correct");
    return Fail(err, Result::kInternal, cerr);
  }
  const bool decoded = DecodeEntries(plain, l.count, &patch->entries, err);
  // The entries own copies of their bytes, so the decrypted body can be wiped as soon as decoding
  // ends, whether or not it succeeded.
  crypto::Wipe(plain);
  return decoded;
}

std::string_view ResultText(Result r) {
  switch (r) {
    case Result::kOk:
      return "the patch was applied";
    case Result::kStopped:
      return "the update was stopped; nothing was changed";
    case Result::kBadCommandLine:
      return "the engine's command line is not usable";
    case Result::kPatchUnreadable:
      return "the patch file cannot be read";
    case Result::kNoTrailer:
      return "the file carries no patch data";
    case Result::kTruncated:
      return "the patch data is incomplete";
    case Result::kCorrupt:
      return "the patch data is corrupted";
    case Result::kUnsupportedVersion:
      return "the patch data needs a newer engine";
    case Result::kBadEntry:
      return "the patch data holds an invalid entry";
    case Result::kUnsafePath:
      return "the patch names a file outside the target directory";
    case Result::kWrongPassword:
      return "no correct password was given";
    case Result::kSystemNotFound:
      return "the system to update was not found";
    case Result::kOldFileMissing:
      return "a file to update is missing";
    case Result::kOldFileMismatch:
      return "a file to update has unexpected content";
    case Result::kBadDelta:
      return "a patch entry could not be decoded";
    case Result::kNewFileMismatch:
      return "a rebuilt file failed its check";
    case Result::kWriteFailed:
      return "a file could not be written";
    case Result::kFileInUse:
      return "a file is in use";
    case Result::kRollbackFailed:
      return "undoing the update failed; run the update again";
    case Result::kBusy:
      return "another update is running";
    case Result::kInternal:
      return "internal error";
    case Result::kLinkFound:
      return "a link or reparse point was found inside the installation";
    case Result::kRestartNeeded:
      return "the patch was applied; a restart completes it";
  }
  // The switch has no default, so a value without a case of its own ends up here.
  return "unknown result";
}

}  // namespace velmora::patch
