// What the codec's test files share: whether they run in the sanitizer build, which is many times
// slower and skips the largest inputs (they only cost time there), the byte buffer type, bytes
// that do not compress, and a writer that keeps what it is given.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "patchengine/codec/delta_decode.h"

namespace velmora::codec {

#ifdef VELMORA_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

using Bytes = std::vector<std::uint8_t>;

inline Bytes Noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Collects what it is given, or counts it only; fails once `fail_after` bytes were written.
class VecWriter final : public NewWriter {
 public:
  bool Write(std::span<const std::uint8_t> data, std::string* err) override {
    if (written + data.size() > fail_after) {
      *err = "writer failed";
      return false;
    }
    written += data.size();
    if (keep) bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  Bytes bytes;
  bool keep = true;
  std::uint64_t written = 0;
  std::uint64_t fail_after = ~std::uint64_t{0};
};

}  // namespace velmora::codec
