// The old content through bounded windows and the new content through a counting writer; see
// staging_streams.h.
#include "patchengine/core/staging_streams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "patchengine/codec/delta_format.h"

namespace velmora::engine::detail {

OldWindows::Window* OldWindows::Load(std::uint64_t offset, std::string* err) {
  const std::uint64_t at = offset - offset % kWindow;
  Window* pick = &windows_[0];
  for (Window& w : windows_) {
    if (w.used != 0 && w.at == at) {
      w.used = ++tick_;
      return &w;
    }
    if (w.used < pick->used) pick = &w;
  }
  if (!pick->bytes) pick->bytes = std::make_unique<std::uint8_t[]>(kWindow);
  pick->used = 0;
  const std::size_t have = std::size_t(std::min<std::uint64_t>(kWindow, Size() - at));
  if (!file_->ReadAt(at, std::span(pick->bytes.get(), have), &error_)) {
    *err = error_.message;
    return nullptr;
  }
  pick->at = at;
  pick->have = have;
  pick->used = ++tick_;
  return pick;
}

bool OldWindows::Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) {
  if (offset > Size() || out.size() > Size() - offset) {
    *err = "read outside the old content";
    return false;
  }
  if (out.size() >= kWindow) {
    if (file_->ReadAt(offset, out, &error_)) return true;
    *err = error_.message;
    return false;
  }
  for (std::size_t done = 0; done < out.size();) {
    const Window* w = Load(offset + done, err);
    if (!w) return false;
    const std::size_t from = std::size_t(offset + done - w->at);
    const std::size_t n = std::min(out.size() - done, w->have - from);
    std::memcpy(out.data() + done, w->bytes.get() + from, n);
    done += n;
  }
  return true;
}

std::span<const std::uint8_t> OldWindows::View(std::uint64_t offset, std::uint64_t size) {
  if (size == 0 || offset > Size() || size > Size() - offset) return {};
  if (offset / kWindow != (offset + size - 1) / kWindow) return {};
  std::string ignored;
  const Window* w = Load(offset, &ignored);
  if (!w) return {};  // the decoder's own Read then says what failed
  return std::span<const std::uint8_t>(w->bytes.get() + (offset - w->at), std::size_t(size));
}

NewContentHash::~NewContentHash() {
  stop_ = true;  // abandoned: what still waits is not hashed
  Drain();
}

void NewContentHash::Task(void* self) noexcept {
  auto* h = static_cast<NewContentHash*>(self);
  do {
    const Slot& s = h->slots_[h->hashed_++ % 2];
    if (!h->stop_.load(std::memory_order_relaxed))
      h->hash_.Update(std::span(s.bytes.get(), s.size));
  } while (h->waiting_.fetch_sub(1, std::memory_order_acq_rel) != 1);
}

void NewContentHash::Drain() {
  // The worker ends when nothing waits, and its end is signalled: the limit only bounds a wake-up.
  while (waiting_.load(std::memory_order_acquire) != 0) worker_->Wait(20);
  worker_.reset();
}

void NewContentHash::Update(std::span<const std::uint8_t> data) {
  if (start_ && data.size() >= kOverlapAtLeast) {
    // With both slots waiting, the worker is let finish them: its end is signalled at once,
    // where a timed wait for one slot could oversleep by a timer tick (15 ms on Windows).
    if (waiting_.load(std::memory_order_acquire) == 2) Drain();
    Slot& s = slots_[filled_ % 2];
    if (s.capacity < data.size()) {
      s.bytes.reset(new (std::nothrow) std::uint8_t[data.size()]);
      s.capacity = s.bytes ? data.size() : 0;
    }
    if (s.bytes) {
      std::memcpy(s.bytes.get(), data.data(), data.size());
      s.size = data.size();
      ++filled_;
      if (waiting_.fetch_add(1, std::memory_order_acq_rel) == 0) {
        worker_.reset();  // the last worker has ended its work; its thread is waited for
        worker_ = start_(&Task, this);
        if (!worker_) Task(this);  // none could be started: hashed here
      }
      return;
    }
    // No memory for a copy: hashed here, after what waits.
  }
  Drain();
  hash_.Update(data);
}

crypto::Sha256Digest NewContentHash::Finish() {
  Drain();
  return hash_.Finish();
}

bool StagingWriter::Write(std::span<const std::uint8_t> data, std::string* err) {
  if (data.size() > limit_ - written_) {
    *err = "the new content is longer than the patch says";
    return false;
  }
  hash_.Update(data);  // first: a worker hashes it while it is written
  if (!out_.Write(data, &error_)) {
    write_failed_ = true;
    *err = error_.message;
    return false;
  }
  written_ += data.size();
  return true;
}

}  // namespace velmora::engine::detail
