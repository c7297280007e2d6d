// The progress bar of a long build: files and bytes done, the rate and the time left, redrawn in
// place on a terminal. Silent when standard error is not a terminal or the user asked for quiet.
// Bytes are counted inside a file while it is diffed (a large file would otherwise hold the bar
// still for most of the build); counting is safe from any thread, drawing happens only on the
// thread that calls Tick.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace patchbuild {

// What one line of the bar shows.
struct ProgressState {
  std::uint64_t files_done = 0, total_files = 0;
  std::uint64_t bytes_done = 0, total_bytes = 0;
  double seconds = 0;  // since the work began
};

// "[#####.....] 9/10 files, 13.2/35.9 MiB, 2.1 MiB/s, 11 s left"; the rate and the time left
// appear once there is something to measure them by.
std::string ProgressLine(const ProgressState& s);

class Progress {
 public:
  Progress(bool enabled, std::uint64_t total_files, std::uint64_t total_bytes);
  ~Progress();  // ends the bar's line

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Called with the bytes done and the total each time bytes are counted (tests watch this).
  std::function<void(std::uint64_t done, std::uint64_t total)> observer;

  // One file's share of the bytes, counted as its diff goes on. `weight` is what the file adds
  // to the total.
  class File {
   public:
    File(Progress* p, std::uint64_t weight) : p_(p), weight_(weight) {}
    // `fraction` of the file is done (0 to 1); counts only what is new since the last call, and
    // never the whole file (that is for Finish).
    void Update(double fraction);
    // The file is done: its files count and the rest of its bytes.
    void Finish();

   private:
    Progress* p_;
    std::uint64_t weight_;
    std::atomic<std::uint64_t> counted_{0};
    bool finished_ = false;
  };

  // Redraws when enabled and the last redraw is old enough (or `force`).
  void Tick(bool force = false);
  std::uint64_t bytes_done() const { return bytes_done_; }
  std::uint64_t files_done() const { return files_done_; }

  // True when standard error is a terminal.
  static bool StderrIsTerminal();

 private:
  void Count(std::uint64_t files, std::uint64_t bytes);
  bool enabled_;
  std::uint64_t total_files_, total_bytes_;
  std::atomic<std::uint64_t> files_done_{0}, bytes_done_{0};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
  bool drawn_ = false;
};

}  // namespace patchbuild
