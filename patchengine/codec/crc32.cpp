// CRC-32 (zlib's polynomial) of whole output pieces. The apply checks every byte it rebuilds, and
// zlib's table walk costs about as much as decoding the copies themselves; natively ISA-L's CRC
// (carry-less multiply where the CPU has it, chosen at run time) takes it. The engine DLL has a
// table walk of its own, as fast as zlib's (under Windows its hashing of the files costs far more
// than the checksum anyway) but with tables filled at start: zlib's code and stored tables took
// 7 KB of the library.
#include <cstdint>
#include <span>

#include "patchengine/codec/delta_format.h"

#ifdef VELMORA_CRC_ISAL
#include <isa-l/crc.h>
#endif

namespace velmora::codec {

#ifdef VELMORA_CRC_ISAL

std::uint32_t Crc32Extend(std::uint32_t crc, std::span<const std::uint8_t> data) {
  return crc32_gzip_refl(crc, data.data(), data.size());
}

#else

namespace {

// t[k][b] is the register after byte b followed by k zero bytes, from a zero register (t[0] is the
// byte-at-a-time table). Filled when the library starts: zero-filled memory, nothing in the image.
struct CrcTables {
  std::uint32_t t[16][256];

  CrcTables() noexcept {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t c = b;
      for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[0][b] = c;
    }
    for (int k = 1; k < 16; ++k) {
      for (int b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
  }
};

const CrcTables kTables;

std::uint32_t Word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The register after four bytes x followed by `zeros` zero bytes (0 or 12).
[[gnu::always_inline]] inline std::uint32_t Step(const std::uint32_t (&t)[16][256], std::uint32_t x,
                                                 int zeros) {
  return t[zeros + 3][x & 0xFF] ^ t[zeros + 2][(x >> 8) & 0xFF] ^ t[zeros + 1][(x >> 16) & 0xFF] ^
         t[zeros][x >> 24];
}

}  // namespace

std::uint32_t Crc32Extend(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const auto& t = kTables.t;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::uint32_t c = ~crc;
  if (n >= 32) {
    // Four independent lanes, one word of every 16 bytes each: a lane's value is what is still to
    // be added to its next word, moved 16 bytes on at each step. The last 16 bytes fold them in.
    std::uint32_t c0 = c, c1 = 0, c2 = 0, c3 = 0;
    for (; n >= 32; n -= 16, p += 16) {
      c0 = Step(t, c0 ^ Word(p), 12);
      c1 = Step(t, c1 ^ Word(p + 4), 12);
      c2 = Step(t, c2 ^ Word(p + 8), 12);
      c3 = Step(t, c3 ^ Word(p + 12), 12);
    }
    c = Step(t, c0 ^ Word(p), 0);
    c = Step(t, c ^ c1 ^ Word(p + 4), 0);
    c = Step(t, c ^ c2 ^ Word(p + 8), 0);
    c = Step(t, c ^ c3 ^ Word(p + 12), 0);
    p += 16;
    n -= 16;
  }
  for (; n > 0; --n, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

#endif

}  // namespace velmora::codec
