// The progress bar of a long build: files and bytes done, redrawn in place on a terminal. Silent
// when standard error is not a terminal or the user asked for quiet; counting is safe from any
// thread, drawing happens only on the thread that calls Tick.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace patchbuild {

class Progress {
 public:
  Progress(bool enabled, std::uint64_t total_files, std::uint64_t total_bytes);
  ~Progress();  // ends the bar's line

  void AddDone(std::uint64_t files, std::uint64_t bytes) {
    files_done_ += files;
    bytes_done_ += bytes;
  }
  // Redraws when enabled and the last redraw is old enough (or `force`).
  void Tick(bool force = false);

  // True when standard error is a terminal.
  static bool StderrIsTerminal();

 private:
  bool enabled_;
  std::uint64_t total_files_, total_bytes_;
  std::atomic<std::uint64_t> files_done_{0}, bytes_done_{0};
  std::chrono::steady_clock::time_point last_{};
  bool drawn_ = false;
};

}  // namespace patchbuild
