#include "patchbuild/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace patchbuild {
namespace {

std::string Mib(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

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

void Progress::Tick(bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  drawn_ = true;
  const std::uint64_t files = files_done_, bytes = bytes_done_;
  constexpr int kWidth = 30;
  const double part = total_bytes_ ? static_cast<double>(bytes) / static_cast<double>(total_bytes_)
                      : total_files_
                          ? static_cast<double>(files) / static_cast<double>(total_files_)
                          : 1.0;
  const int filled = static_cast<int>(part * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r[%s] %llu/%llu files, %s/%s MiB", bar.c_str(),
               static_cast<unsigned long long>(files),
               static_cast<unsigned long long>(total_files_), Mib(bytes).c_str(),
               Mib(total_bytes_).c_str());
  std::fflush(stderr);
}

}  // namespace patchbuild
