// Canonical prefix codes from code lengths, as codec 2's tables and deflate's blocks both build
// them: the same lengths give the same codes on either side.
#pragma once

#include <cstdint>

namespace velmora::codec {

// The canonical prefix code that code lengths `len[0..alphabet)` describe (shorter codes first,
// then by symbol; none longer than kMaxLen), as both sides must build it: calls emit(symbol,
// code, length) for every symbol of non-zero length, the code bit-reversed, since the streams are
// read from the least significant bit.
template <int kMaxLen, typename Emit>
void ForEachCanonicalCode(const std::uint8_t* len, unsigned alphabet, Emit emit) {
  static_assert(kMaxLen <= 16, "codes are reversed within 16 bits");
  unsigned count[kMaxLen + 1] = {};
  for (unsigned s = 0; s < alphabet; ++s) ++count[len[s]];
  std::uint32_t next[kMaxLen + 2] = {};
  std::uint32_t code = 0;
  for (int l = 1; l <= kMaxLen; ++l) {
    code = (code + count[l - 1] * (l > 1)) << 1;
    next[l] = code;
  }
  for (unsigned s = 0; s < alphabet; ++s) {
    const unsigned l = len[s];
    if (l == 0) continue;
    const std::uint32_t c = next[l]++;
    // The 16 low bits swapped end for end in four steps, then the code's own l of them kept.
    std::uint32_t rev = c;
    rev = (rev & 0x5555) << 1 | (rev >> 1 & 0x5555);
    rev = (rev & 0x3333) << 2 | (rev >> 2 & 0x3333);
    rev = (rev & 0x0f0f) << 4 | (rev >> 4 & 0x0f0f);
    rev = (rev & 0x00ff) << 8 | (rev >> 8 & 0x00ff);
    emit(s, rev >> (16 - l), l);
  }
}

}  // namespace velmora::codec
