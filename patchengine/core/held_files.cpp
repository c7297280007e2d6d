// Old files read and hashed once. The reader that a file is hashed through when the run first
// inspects it is kept: where the platform keeps other writers out while it is open (Windows), the
// file is certain to hold the checked content until the commit lets it go just before moving it,
// so planning reuses the hash and staging decodes from the same reader without hashing again.
// Where that cannot be promised (POSIX: no mandatory locks; or another program had the file open
// for writing), the reader compares the file's identity, size and change time: planning (whose
// findings staging confirms) reuses the hash unless a change shows, and staging hashes again a
// file that is not certainly unchanged before it decodes from it.
//
// Under Wine the system's SHA-256 is slow, and the old content's hash and the rebuild from it each
// took a good part of an update's time one after the other. So a large old file that is held
// against writers, and that the run would rebuild from, is hashed on a second thread
// while the run goes on as if it held that content; the rebuild then reads it beside the hash.
// The hash is settled before anything is replaced and before any failure is told; a file that
// turns out to differ makes the run undo what it staged and start over with every hash taken on
// the spot, so that what it finds and tells is what it always did.
#include <atomic>
#include <new>

#include "patchengine/core/run.h"

namespace velmora::engine::detail {

namespace {

constexpr std::size_t kHashChunk = 256 * 1024;
// Below this a second thread costs more than it saves.
constexpr std::uint64_t kOverlapAtLeast = 1 << 20;

}  // namespace

Run::PendingHash::~PendingHash() {
  stop = true;
  worker.reset();
}

void Run::PendingHash::Task(void* self) noexcept {
  auto* p = static_cast<PendingHash*>(self);
  try {
    crypto::Sha256 h;
    const std::uint64_t size = p->reader->Size();
    std::vector<std::uint8_t> buf(std::size_t(std::min<std::uint64_t>(size, kHashChunk)));
    fs::Error err;
    for (std::uint64_t off = 0; off < size;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(kHashChunk, size - off));
      if (p->stop || !p->reader->ReadAt(off, std::span(buf).first(n), &err)) return;
      h.Update(std::span(buf).first(n));
      off += n;
    }
    p->digest = h.Finish();
    p->ok = true;
  } catch (...) {
    // Not ok: settling it starts the run over, which then hashes on its own thread.
  }
}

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
                  fs::Error* err, bool certain, int step, int steps,
                  const crypto::Sha256Digest* expected) {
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
  if (expected && speculate_ && !opt_.confirm && places_.start_worker && size >= kOverlapAtLeast &&
      std::none_of(held_.begin(), held_.end(),
                   [](const auto& kv) { return kv.second.pending != nullptr; }) &&
      r->Check() == fs::Sameness::kSame) {
    std::unique_ptr<PendingHash> p(new (std::nothrow) PendingHash);
    if (p) {
      p->reader = r.get();
      p->worker = places_.start_worker(&PendingHash::Task, p.get());
    }
    if (p && p->worker) {
      *out = *expected;
      held_[path] = HeldFile{std::move(r), *expected, std::move(p)};
      return step < 0 || Progress(step, steps, 1, 1);
    }
    // No worker: hashed here, as always.
  }
  crypto::Sha256Digest d;
  if (!HashReader(*r, &d, err, step, steps)) return false;
  r->Rest();
  *out = d;
  held_[path] = HeldFile{std::move(r), d, nullptr};
  return true;
}

bool Run::Settle() {
  for (auto it = held_.begin(); it != held_.end();) {
    PendingHash* p = it->second.pending.get();
    if (!p) {
      ++it;
      continue;
    }
    while (!p->worker->Wait(2))
      if (!Poll()) return false;  // stopped: the worker is stopped with the held file
    const std::unique_ptr<PendingHash> ended = std::move(it->second.pending);
    if (p->ok && p->digest == it->second.digest) {
      ++it;
      continue;
    }
    // Other content, or it could not be read: found out again on the spot by a new start.
    held_.erase(it);
    start_over_ = true;
    return false;
  }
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
