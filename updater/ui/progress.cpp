// The status box's progress arithmetic; see progress.h.
#include "ui/progress.h"

#include <limits>

namespace velmora {

std::int32_t ClampPercent(std::int32_t percent) {
  if (percent < 0) return 0;
  if (percent > 100) return 100;
  return percent;
}

bool OverallPercentOf(std::int32_t files_done, std::int32_t total_files, std::int32_t file_percent,
                      std::int32_t* out) {
  if (total_files == 0) return false;
  // Unsigned arithmetic wraps where a signed overflow would be undefined.
  const std::uint32_t numerator = static_cast<std::uint32_t>(files_done) * 100u +
                                  static_cast<std::uint32_t>(total_files >> 1) +
                                  static_cast<std::uint32_t>(file_percent);
  const auto n = static_cast<std::int32_t>(numerator);
  if (total_files == -1) {
    // n / -1 overflows for the smallest value; its wrapped result is the value itself.
    *out = n == std::numeric_limits<std::int32_t>::min() ? n : -n;
    return true;
  }
  *out = n / total_files;
  return true;
}

std::int32_t FillEnd(std::int32_t width, std::int32_t percent) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(width) * percent / 100);
}

}  // namespace velmora
