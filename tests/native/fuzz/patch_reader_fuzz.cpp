// libFuzzer target for the patch reader: InspectPatch and ReadPatch on arbitrary bytes, with and
// without a password. The trailing digest and the seal would stop a fuzzer at the door, so the
// first input byte chooses how the rest becomes patch data:
//   0  the bytes as they are
//   1  the bytes with their SHA-256 appended (the digest matches; header and entries are open)
//   2  four bytes of entry count, then a body that is sealed under kPassword with one round of
//      key derivation (the decrypted entries are open)
// Besides memory errors, the reader's promises are checked: what InspectPatch refuses ReadPatch
// refuses the same way, a wrong password never reads a protected patch, and whatever is read is
// valid and written back byte for byte the same. Built by run-fuzz.sh; replay_main.cpp replays the
// regression inputs in every test run.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "patchengine/core/crypto.h"
#include "patchengine/core/patch_format.h"

namespace {

namespace vp = velmora::patch;
namespace vc = velmora::crypto;

constexpr const char* kPassword = "fuzz password";
// Key derivation rounds above this are not tried: they only cost time, and the reader does
// nothing different for them.
constexpr std::uint32_t kMaxTriedIterations = 64;

[[noreturn]] void Broken(const char* promise) {
  std::fprintf(stderr, "patch reader broke a promise: %s\n", promise);
  std::abort();
}

void Put(std::vector<std::uint8_t>* o, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o->push_back(std::uint8_t(v >> (8 * i)));
}

void AppendDigest(std::vector<std::uint8_t>* o) {
  const auto d = vc::Sha256Of(*o);
  o->insert(o->end(), d.begin(), d.end());
}

std::vector<std::uint8_t> Sealed(std::span<const std::uint8_t> in) {
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < 4 && i < in.size(); ++i) count |= std::uint32_t(in[i]) << (8 * i);
  const auto body = in.size() > 4 ? in.subspan(4) : std::span<const std::uint8_t>();
  std::vector<std::uint8_t> o = {'V', 'B', 'U', 'P', 1, 0, 1, 0};
  Put(&o, count, 4);
  Put(&o, 0, 4);
  Put(&o, body.size(), 8);
  static const std::array<std::uint8_t, 16> salt = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  static const std::array<std::uint8_t, 12> nonce = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  Put(&o, 1, 4);
  Put(&o, 1, 4);
  o.insert(o.end(), salt.begin(), salt.end());
  o.insert(o.end(), nonce.begin(), nonce.end());
  static const auto key = [] {
    std::array<std::uint8_t, vc::kAesKeySize> k{};
    std::string err;
    if (!vc::DeriveKeyPbkdf2Sha256(kPassword, salt, 1, k, &err)) Broken("key derivation works");
    return k;
  }();
  std::array<std::uint8_t, vc::kGcmTagSize> tag{};
  std::vector<std::uint8_t> cipher(body.size());
  std::string err;
  if (!vc::AesGcmSeal(key, nonce, o, body, cipher, tag, &err)) Broken("sealing works");
  o.insert(o.end(), tag.begin(), tag.end());
  o.insert(o.end(), cipher.begin(), cipher.end());
  AppendDigest(&o);
  return o;
}

std::uint32_t Iterations(std::span<const std::uint8_t> data) {
  // Offset 24 + 4 in a protected patch; meaningless (and unused) otherwise.
  if (data.size() < 32) return 0;
  const std::uint8_t* p = data.data() + 28;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

bool KnownFailure(vp::Result r) {
  switch (r) {
    case vp::Result::kTruncated:
    case vp::Result::kCorrupt:
    case vp::Result::kUnsupportedVersion:
    case vp::Result::kBadEntry:
    case vp::Result::kUnsafePath:
    case vp::Result::kWrongPassword:
      return true;
    default:
      return false;
  }
}

void CheckRead(std::span<const std::uint8_t> data, const vp::PatchInfo& info,
               const vp::Patch& patch) {
  if (patch.entries.size() != info.entry_count) Broken("the entry count is the header's");
  const vc::Sha256Digest zero{};
  for (const vp::Entry& e : patch.entries) {
    if (!vp::IsSafeRelativePath(e.path)) Broken("every path read is safe");
    if (!vp::OpHasOld(e.op) && (e.old_size != 0 || e.old_hash != zero))
      Broken("unused old fields are zero");
    if (vp::OpHasNew(e.op) == e.data.empty()) Broken("exactly the entries with content carry data");
  }
  // The format has one spelling for each patch: writing what was read gives the same bytes.
  std::vector<std::uint8_t> again;
  vp::Error err;
  if (!vp::WritePatch(patch, {}, &again, &err)) Broken("what was read can be written");
  if (!info.is_protected && std::span<const std::uint8_t>(again).size() == data.size() &&
      std::equal(again.begin(), again.end(), data.begin()))
    return;
  if (!info.is_protected) Broken("what was read is written back byte for byte");
  vp::Patch reread;
  if (!vp::ReadPatch(again, "", &reread, &err) || reread.entries.size() != patch.entries.size())
    Broken("a sealed patch read and written unsealed reads back");
  for (std::size_t i = 0; i < patch.entries.size(); ++i) {
    const vp::Entry &a = patch.entries[i], &b = reread.entries[i];
    if (a.op != b.op || a.path != b.path || a.new_hash != b.new_hash || a.data != b.data)
      Broken("a sealed patch read and written unsealed reads back the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(bytes + 1, size - 1);
  std::vector<std::uint8_t> data;
  const int mode = bytes[0] % 3;
  switch (mode) {
    case 0:
      data.assign(in.begin(), in.end());
      break;
    case 1:
      data.assign(in.begin(), in.end());
      AppendDigest(&data);
      break;
    default:
      data = Sealed(in);
      break;
  }

  vp::PatchInfo info;
  vp::Error inspect_err;
  const bool inspected = vp::InspectPatch(data, &info, &inspect_err);
  if (!inspected && !KnownFailure(inspect_err.code)) Broken("failures have a known number");
  if (inspected && info.is_protected && Iterations(data) > kMaxTriedIterations) return 0;

  for (const char* password : {"", kPassword}) {
    vp::Patch patch;
    vp::Error err;
    const bool ok = vp::ReadPatch(data, password, &patch, &err);
    if (!inspected) {
      if (ok || err.code != inspect_err.code) Broken("ReadPatch refuses what InspectPatch refuses");
      continue;
    }
    if (!ok) {
      if (!KnownFailure(err.code)) Broken("failures have a known number");
      if (err.code == vp::Result::kWrongPassword && !info.is_protected)
        Broken("an unprotected patch has no wrong password");
      if (err.code == vp::Result::kWrongPassword && mode == 2 && password[0] != '\0')
        Broken("the password a patch was sealed with opens it");
      continue;
    }
    if (info.is_protected && password[0] == '\0') Broken("a wrong password reads nothing");
    CheckRead(data, info, patch);
  }
  return 0;
}
