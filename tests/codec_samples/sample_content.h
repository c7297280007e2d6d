// Deterministic sample content for the codec's cross-platform checks: the native tests and the
// Windows-side tests build the same old and new bytes from this header, so a delta made natively
// and kept in tests/codec_samples/ must rebuild the same new bytes in the 32-bit engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::codec::samples {

using Bytes = std::vector<std::uint8_t>;

// A small linear congruential generator: the same numbers on every compiler and platform.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_;
};

// Code-like stretches with call sites, a table of 32-bit addresses and some text, where `version`
// moves targets and addresses and edits a few places, as a rebuild does.
inline Bytes Program(int version) {
  Lcg rng(77);
  Bytes b;
  const std::uint32_t shift = version == 0 ? 0 : 0x230;
  for (int i = 0; i < 3000; ++i) {
    for (int k = 0; k < 6; ++k) b.push_back(static_cast<std::uint8_t>(0x48 + rng.Next() % 8));
    const std::uint32_t target = 0x4000 + rng.Next() % 90000 + (i > 1000 ? shift : 0);
    b.push_back(0xE8);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(target >> (8 * k)));
  }
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t addr = 0x10000000u + static_cast<std::uint32_t>(i) * 16 + shift;
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(addr >> (8 * k)));
  }
  const char* text = "Velmora update sample text, version ";
  for (int i = 0; i < 300; ++i) {
    b.insert(b.end(), text, text + std::strlen(text));
    b.push_back(static_cast<std::uint8_t>('0' + (version + i) % 10));
    b.push_back('\n');
  }
  if (version != 0) {
    Lcg edits(99);
    for (int e = 0; e < 30; ++e) {
      const std::size_t at = edits.Next() % b.size();
      for (int k = 0; k < 8; ++k) {
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at),
                 static_cast<std::uint8_t>(edits.Next()));
      }
    }
  }
  return b;
}

// The samples kept as deltas in this folder: name, old content, new content.
struct Sample {
  const char* file;
  Bytes old_data;
  Bytes new_data;
};

inline std::vector<Sample> Samples() {
  return {
      {"program.delta", Program(0), Program(1)},
      {"from_nothing.delta", {}, Program(1)},
  };
}

}  // namespace velmora::codec::samples
