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

// Program(version) followed by a stretch of noise (stored by codec 2), a text that repeats
// itself (copies from earlier new content) and the program's address table moved again (value
// changes through the address maps).
inline Bytes Mixed(int version) {
  Bytes b = Program(version);
  Lcg rng(static_cast<std::uint32_t>(5 + version));
  for (int i = 0; i < 20000; ++i) b.push_back(static_cast<std::uint8_t>(rng.Next() >> 7));
  const char* verse = "the update replaces what changed and keeps the rest; ";
  for (int i = 0; i < 200; ++i) {
    b.insert(b.end(), verse, verse + std::strlen(verse));
    b.push_back(static_cast<std::uint8_t>('a' + (i * 7 + version) % 26));
  }
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t addr = 0x10400000u + static_cast<std::uint32_t>(i % 700) * 64 +
                               (version == 0 ? 0 : 0x1000 + (i > 1500 ? 0x40 : 0));
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(addr >> (8 * k)));
    b.push_back(static_cast<std::uint8_t>(0x8B));
  }
  if (version != 0) {
    // New in this version, and twice: the second time is a copy of the first.
    Bytes fresh;
    const char* words[] = {"delta ", "window ", "block ", "stream ", "table ", "code "};
    Lcg w(17);
    while (fresh.size() < 3000) {
      const char* x = words[w.Next() % 6];
      fresh.insert(fresh.end(), x, x + std::strlen(x));
    }
    for (int k = 0; k < 2; ++k) b.insert(b.end(), fresh.begin(), fresh.end());
  }
  return b;
}

// The samples kept as deltas in this folder: name, codec that wrote it, old and new content.
struct Sample {
  const char* file;
  int codec;
  Bytes old_data;
  Bytes new_data;
};

inline std::vector<Sample> Samples() {
  return {
      {"program.delta", 1, Program(0), Program(1)},
      {"from_nothing.delta", 1, {}, Program(1)},
      {"program_codec2.delta", 2, Program(0), Program(1)},
      {"from_nothing_codec2.delta", 2, {}, Program(1)},
      {"mixed_codec2.delta", 2, Mixed(0), Mixed(1)},
  };
}

// Kept deltas whose contents are kept too (in this folder), where no generator here could make
// them: content with zlib streams, made once with zlib.
struct FileSample {
  const char* file;
  int codec;
  const char* old_file;
  const char* new_file;
};

inline std::vector<FileSample> FileSamples() {
  return {{"streams_codec3.delta", 3, "streams_old.bin", "streams_new.bin"}};
}

}  // namespace velmora::codec::samples
