// The delta encoder may report how far into the new content it is (a `progress` function in its
// options, called with the new bytes done so far). An encoder without it still builds: the build
// tool then counts a file's bytes only when the file is done.
#pragma once

#include <cstdint>
#include <functional>

#include "patchengine/codec/delta_encode.h"

namespace patchbuild {

using EncodeProgressFn = std::function<void(std::uint64_t new_bytes_done)>;

template <typename Options>
concept ReportsProgress = requires(Options o, EncodeProgressFn f) {
  o.progress = f;
};

inline constexpr bool kEncoderReportsProgress = ReportsProgress<velmora::codec::EncodeOptions>;

// Hands `report` to the encoder; false when this encoder does not report progress.
template <typename Options = velmora::codec::EncodeOptions>
bool SetEncodeProgress(Options* options, EncodeProgressFn report) {
  if constexpr (ReportsProgress<Options>) {
    options->progress = std::move(report);
    return true;
  } else {
    return false;
  }
}

}  // namespace patchbuild
