/*
 * Keeps count of finished files and bytes and draws them as one line on stderr. Work on a file
 * reaches the totals through Update and Finish, which pass Count just the bytes not yet counted;
 * Tick takes a snapshot of the totals and ProgressLine turns it into text. Counting draws nothing,
 * so the line changes when Tick is called, and the destructor forces a last drawing.
 */
#include "patchbuild/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace patchbuild {
namespace {

constexpr double kMib = 1024.0 * 1024.0;

std::string Fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string Duration(double seconds) {
  // Rounds before choosing the unit, so 59.6 seconds gives "1 min 0 s" and not "60 s".
  const long long s = std::llround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

std::string ProgressLine(const ProgressState& s) {
  constexpr int kWidth = 30;
  const double part = s.total_bytes   ? static_cast<double>(s.bytes_done) / s.total_bytes
                      : s.total_files ? static_cast<double>(s.files_done) / s.total_files
                                      : 1.0;
  // Cut off, not rounded: 99 percent fills 29 of the 30 places.
  const int filled = std::clamp(static_cast<int>(part * kWidth), 0, kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::string line = "[" + bar + "] " + std::to_string(s.files_done) + "/" +
                     std::to_string(s.total_files) + " files, " + Fixed1(s.bytes_done / kMib) +
                     "/" + Fixed1(s.total_bytes / kMib) + " MiB";
  // Below half a second the rate says more about start-up than about the work.
  if (s.seconds >= 0.5 && s.bytes_done > 0) {
    const double rate = s.bytes_done / s.seconds;
    line += ", " + Fixed1(rate / kMib) + " MiB/s";
    if (s.bytes_done < s.total_bytes)
      line += ", " + Duration((s.total_bytes - s.bytes_done) / rate) + " left";
  }
  return line;
}

Progress::Progress(bool enabled, std::uint64_t total_files, std::uint64_t total_bytes)
    : enabled_(enabled), total_files_(total_files), total_bytes_(total_bytes) {}

Progress::~Progress() {
  if (!enabled_) return;
  Tick(true);
  std::fputc('\n', stderr);
}

bool Progress::StderrIsTerminal() {
  return isatty(2) == 1;
}

void Progress::Count(std::uint64_t files, std::uint64_t bytes) {
  files_done_ += files;
  // Keeps the sum this call produced, so the observer gets that value.
  const std::uint64_t done = bytes_done_ += bytes;
  if (observer && bytes) observer(done, total_bytes_);
}

void Progress::File::Update(double fraction) {
  if (!p_ || weight_ == 0) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // The last byte waits for Finish, so a file is never shown done before it is.
  const auto target = std::min(static_cast<std::uint64_t>(fraction * weight_), weight_ - 1);
  std::uint64_t seen = counted_.load();
  // The count only rises. A failed exchange reloads `seen`, and the loop ends once another thread
  // has counted as far. With weight 100, two updates to 0.5 add 50 and then nothing.
  while (target > seen) {
    if (counted_.compare_exchange_weak(seen, target)) {
      p_->Count(0, target - seen);
      return;
    }
  }
}

void Progress::File::Finish() {
  if (!p_ || finished_) return;
  finished_ = true;
  // Takes what is left, here 50, in one step. A late Update then adds nothing, as its target stays
  // below the weight.
  const std::uint64_t before = counted_.exchange(weight_);
  p_->Count(1, weight_ - std::min(before, weight_));
}

void Progress::Tick(bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  ProgressState s;
  s.files_done = files_done_;
  s.total_files = total_files_;
  s.bytes_done = bytes_done_;
  s.total_bytes = total_bytes_;
  s.seconds = std::chrono::duration<double>(now - start_).count();
  // Clear to the end of the line: the line gets shorter when the time left drops out.
  std::fprintf(stderr, "\r%s\x1b[K", ProgressLine(s).c_str());
  std::fflush(stderr);
}

}  // namespace patchbuild
