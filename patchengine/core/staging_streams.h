// The two ends of a streamed rebuild: the old content served to the decoder from an open file
// through a few bounded windows, and the new content written to its staging file as it comes.
// Between them the engine's memory for one file stays a constant (the windows, the decoder's own
// buffers) plus the delta's bytes, whatever the size of the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/core/crypto.h"
#include "patchengine/core/filesystem.h"
#include "patchengine/core/worker.h"

namespace velmora::engine::detail {

// Old content read through windows of 1 MiB, four at most, the least recently used one reused:
// the decoder's copies mostly walk forward, with jumps back into what it read shortly before.
class OldWindows final : public codec::OldReader {
 public:
  explicit OldWindows(fs::FileReader* file) : file_(file) {}
  std::uint64_t Size() const override { return file_ ? file_->Size() : 0; }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override;
  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t size) override;
  // The file system's error of the read that failed.
  const fs::Error& error() const { return error_; }

  static constexpr std::size_t kWindow = 1u << 20;
  static constexpr int kWindows = 4;

 private:
  struct Window {
    std::uint64_t at = 0;
    std::size_t have = 0;
    std::uint64_t used = 0;  // tick of the last use; 0: empty
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  // The window that holds `offset`, read when it is not there yet; null on a read failure.
  Window* Load(std::uint64_t offset, std::string* err);

  fs::FileReader* file_;
  Window windows_[kWindows];
  std::uint64_t tick_ = 0;
  fs::Error error_;
};

// The new content's SHA-256. Where a worker can be started, each large piece is copied and
// hashed on it while the caller goes on writing it, building the next one and flushing the file:
// under Wine the system's hash costs more than all the rest of the rebuild, and the decoder hands
// its output over in a few large pieces, the last at its end. Two pieces wait at most, so the
// memory stays within twice the largest piece. Without a worker, every piece is hashed at once.
class NewContentHash {
 public:
  explicit NewContentHash(WorkerStarter start) : start_(start) {}
  NewContentHash(const NewContentHash&) = delete;
  NewContentHash& operator=(const NewContentHash&) = delete;
  ~NewContentHash();
  void Update(std::span<const std::uint8_t> data);
  crypto::Sha256Digest Finish();

  // Smaller pieces are hashed on the spot: a copy and a hand-over would cost more.
  static constexpr std::size_t kOverlapAtLeast = 256 * 1024;

 private:
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0, size = 0;
  };
  static void Task(void* self) noexcept;
  void Drain();

  WorkerStarter start_;
  crypto::Sha256 hash_;
  Slot slots_[2];
  unsigned filled_ = 0;  // the caller's count of pieces handed over
  unsigned hashed_ = 0;  // the worker's count of pieces hashed
  // Pieces handed over and not hashed yet; the worker ends when it brings this to zero, and the
  // caller starts one when it raises it from zero.
  std::atomic<unsigned> waiting_{0};
  std::atomic<bool> stop_{false};
  std::unique_ptr<Worker> worker_;
};

// New content into its staging file, refused once it grows past the size the patch gives (so a
// delta cannot fill the disk with more than that), and its SHA-256 taken as it goes. The decoder
// checks the delta header's CRC-32 of what it wrote; that CRC of what the disk gives back shows
// that the disk kept it.
class StagingWriter final : public codec::NewWriter {
 public:
  StagingWriter(fs::FileWriter& out, std::uint64_t limit, WorkerStarter start = nullptr)
      : out_(out), limit_(limit), hash_(start) {}
  bool Write(std::span<const std::uint8_t> data, std::string* err) override;

  std::uint64_t written() const { return written_; }
  // A write of the file system failed (not the decoder): its error.
  bool write_failed() const { return write_failed_; }
  const fs::Error& error() const { return error_; }
  // The hash of what was written (waits for the worker).
  crypto::Sha256Digest Finish() { return hash_.Finish(); }

 private:
  fs::FileWriter& out_;
  std::uint64_t limit_;
  NewContentHash hash_;
  std::uint64_t written_ = 0;
  bool write_failed_ = false;
  fs::Error error_;
};

}  // namespace velmora::engine::detail
