// Old files read and hashed once. The reader that a file is hashed through when the run first
// inspects it is kept: where the platform keeps other writers out while it is open (Windows), the
// file is certain to hold the checked content until the commit lets it go just before moving it,
// so planning reuses the hash and staging decodes from the same reader without hashing again.
// Where that cannot be promised (POSIX: no mandatory locks; or another program had the file open
// for writing), the reader compares the file's identity, size and change time: planning (whose
// findings staging confirms) reuses the hash unless a change shows, and staging hashes again a
// file that is not certainly unchanged before it decodes from it.
#include "patchengine/core/run.h"

namespace velmora::engine::detail {

namespace {

constexpr std::size_t kHashChunk = 256 * 1024;

}  // namespace

bool Run::HashReader(fs::FileReader& r, crypto::Sha256Digest* out, fs::Error* err, int step,
                     int steps) {
  crypto::Sha256 h;
  const std::uint64_t size = r.Size();
  std::vector<std::uint8_t> buf(std::size_t(std::min<std::uint64_t>(size, kHashChunk)));
  for (std::uint64_t off = 0; off < size;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(kHashChunk, size - off));
    if (!r.ReadAt(off, std::span(buf).first(n), err)) return false;
    h.Update(std::span(buf).first(n));
    off += n;
    if (step >= 0 ? !Progress(step, steps, std::int64_t(off), std::int64_t(size)) : !Poll())
      return false;
  }
  *out = h.Finish();
  return true;
}

bool Run::HashOld(const std::string& path, std::uint64_t size, crypto::Sha256Digest* out,
                  fs::Error* err, bool certain, int step, int steps) {
  if (auto it = held_.find(path); it != held_.end()) {
    const fs::Sameness same = it->second.reader->Check();
    if (it->second.reader->Size() == size &&
        (same == fs::Sameness::kSame || (!certain && same == fs::Sameness::kUnknown))) {
      *out = it->second.digest;
      return step < 0 || Progress(step, steps, 1, 1);
    }
    held_.erase(it);
  }
  std::unique_ptr<fs::FileReader> r = fs_.OpenReader(path, err);
  if (!r) return false;
  if (r->Size() != size) {
    err->status = fs::Status::kOther;
    err->message = path + ": the file changed while it was being read";
    return false;
  }
  crypto::Sha256Digest d;
  if (!HashReader(*r, &d, err, step, steps)) return false;
  r->Rest();
  *out = d;
  held_[path] = HeldFile{std::move(r), d};
  return true;
}

fs::FileReader* Run::Held(const std::string& path) {
  auto it = held_.find(path);
  return it == held_.end() ? nullptr : it->second.reader.get();
}

void Run::ReleaseOutside(const std::string& dir) {
  const std::string below = fs_.Join(dir, "");
  std::erase_if(held_, [&](const auto& kv) { return !kv.first.starts_with(below); });
}

}  // namespace velmora::engine::detail
