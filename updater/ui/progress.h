// The status box's progress arithmetic: clamping, the overall percent and the end of a bar's fill.
// Kept free of Windows so the rules can be tested natively.
#pragma once

#include <cstdint>

namespace velmora {

// Below 0 becomes 0, above 100 becomes 100.
std::int32_t ClampPercent(std::int32_t percent);

// The overall percent from the files done, the files announced and the clamped file percent:
// (done * 100 + total / 2 + p) / total, in wrapping signed 32-bit arithmetic with the half term as
// an arithmetic shift. False (and *out untouched) when total is 0, where no value can be formed.
bool OverallPercentOf(std::int32_t files_done, std::int32_t total_files, std::int32_t file_percent,
                      std::int32_t* out);

// Where a bar's fill ends: width * percent / 100, truncating.
std::int32_t FillEnd(std::int32_t width, std::int32_t percent);

}  // namespace velmora
