// CRC-32 (zlib's polynomial) of whole output pieces. The apply checks every byte it rebuilds, and
// zlib's table walk costs about as much as decoding the copies themselves; natively (x86-64), where
// the CPU has a carry-less multiply, 64 bytes at a time are folded with it and only the last 16
// go through zlib. That is as fast as a library's CRC on the pieces the apply checks, and needs
// none, so the tool can be linked statically. The engine DLL keeps zlib: under Windows its hashing
// of the files costs far more than the checksum, and the library's size counts.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "patchengine/codec/delta_format.h"

#if defined(VELMORA_CRC_FOLD) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#else
#undef VELMORA_CRC_FOLD
#endif

namespace velmora::codec {
namespace {

std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  // zlib takes the length as a 32-bit count, so large inputs go in pieces.
  uLong c = crc;
  while (n > 0) {
    const std::size_t take =
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max() / 2);
    c = crc32(c, p, static_cast<uInt>(take));
    p += take;
    n -= take;
  }
  return static_cast<std::uint32_t>(c);
}

#ifdef VELMORA_CRC_FOLD

// x^n mod P in the bit-reflected form the CRC keeps (bit 31 is x^0).
constexpr std::uint32_t XPowMod(unsigned n) {
  std::uint32_t v = 0x80000000u;
  for (unsigned i = 0; i < n; ++i) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
  return v;
}

// Folding a 16-byte lane forward by D bits multiplies its low half by x^(D+31) and its high half
// by x^(D-33) (the exponents absorb the reflected multiply's one-bit offset).
constexpr std::uint32_t kFold512Lo = XPowMod(512 + 31), kFold512Hi = XPowMod(512 - 33);
constexpr std::uint32_t kFold128Lo = XPowMod(128 + 31), kFold128Hi = XPowMod(128 - 33);

#define VELMORA_CRC_ATTR __attribute__((target("pclmul,sse2")))

VELMORA_CRC_ATTR inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

VELMORA_CRC_ATTR inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// n >= 64. The start state goes into the first four bytes; what is left after the folds is a
// 16-byte stand-in for everything before it, finished by zlib together with the tail.
VELMORA_CRC_ATTR std::uint32_t FoldCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const __m128i k512 =
      _mm_set_epi32(0, static_cast<int>(kFold512Hi), 0, static_cast<int>(kFold512Lo));
  const __m128i k128 =
      _mm_set_epi32(0, static_cast<int>(kFold128Hi), 0, static_cast<int>(kFold128Lo));
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Load(p));
    x1 = _mm_xor_si128(Fold(x1, k512), Load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Load(p + 48));
  }
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(Fold(x, k128), Load(p));
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return ZlibCrc(ZlibCrc(0xFFFFFFFFu, rest, 16), p, n);
}

// CPUID leaf 1: ECX bit 1 is the carry-less multiply, EDX bit 26 SSE2. Asked on the first
// checksum rather than at start, so a process that never checks one does not pay for it.
bool HasFold() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 1)) != 0 && (d & (1u << 26)) != 0;
  }();
  return has;
}

#endif

}  // namespace

std::uint32_t Crc32Extend(std::uint32_t crc, std::span<const std::uint8_t> data) {
#ifdef VELMORA_CRC_FOLD
  if (data.size() >= 64 && HasFold()) return FoldCrc(crc, data.data(), data.size());
#endif
  return ZlibCrc(crc, data.data(), data.size());
}

}  // namespace velmora::codec
