// The context models of the range codec, shared by its encoder and decoder. A delta body is one
// range-coded stream of instructions, each made of:
//   alignment change   (old position minus new position; usually unchanged)
//   copy length        bytes taken from old at the current alignment, with
//     difference data  alternating runs of unchanged bytes and single byte differences
//   literal length     bytes given outright, coded with the previous output byte as context
// Interleaving everything in one stream lets the decoder work in a single pass with no buffers
// beyond the models.
#pragma once

#include <bit>
#include <cstdint>

#include "patchengine/codec/range_coder.h"

namespace velmora::codec {

// Non-negative integers: the bit count of value+1 through a 64-leaf tree, then its top three bits
// below the leading one with the count as context, then the rest as plain bits.
struct NumModel {
  Prob width[64];
  Prob mantissa[64][8];

  template <class Coder>
  std::uint64_t Code(Coder& c, std::uint64_t value) {
    const std::uint64_t x = value + 1;
    const unsigned enc_nb = static_cast<unsigned>(std::bit_width(x));
    unsigned sym = 1;
    for (int i = 5; i >= 0; --i) sym = sym * 2 + c.Bit(width[sym], ((enc_nb - 1) >> i) & 1);
    const unsigned nb = sym - 64 + 1;
    const unsigned m = nb - 1;
    const unsigned hb = m < 3 ? m : 3;
    std::uint64_t v = 1;
    unsigned t = 1;
    for (unsigned i = 0; i < hb; ++i) {
      const int bit = c.Bit(mantissa[nb - 1][t], static_cast<int>((x >> (m - 1 - i)) & 1));
      t = t * 2 + bit;
      v = v * 2 + bit;
    }
    const unsigned low = m - hb;
    if (low > 0) v = (v << low) | c.Direct(x & ((std::uint64_t{1} << low) - 1), low);
    return v - 1;
  }
};

template <class P>
struct ByteTree {
  P node[256];

  template <class Coder>
  unsigned Code(Coder& c, unsigned value) {
    unsigned sym = 1;
    for (int i = 7; i >= 0; --i) sym = sym * 2 + c.Bit(node[sym], (value >> i) & 1);
    return sym & 0xFF;
  }
};

struct RangeModel {
  Prob off_changed[2];  // context: was the previous copy empty
  Prob off_negative;
  NumModel off_magnitude;
  NumModel copy_len[2];  // context: was the previous literal run empty
  NumModel lit_len[2];   // context: is this copy empty
  NumModel run[17];      // context: previous run length, 16 standing for 16 and more
  // Differences repeat when a block of addresses moved by the same amount, so the previous
  // difference and the distance from it (up to 7) predict the next one.
  ByteTree<FastProb> diff[256 * 8];
  ByteTree<Prob> literal[256];  // context: previous output byte
  // Moved code and data change many 32-bit values (relative branch targets, addresses) by the
  // same few amounts. The most recent such amounts are kept, and a difference that starts one of
  // them changes four bytes in a single step.
  static constexpr int kWordSlots = 16;
  std::uint32_t word_delta[kWordSlots] = {};
  Prob word_hit[2][256];
  Prob word_index[kWordSlots];
  unsigned last_hit = 0;

  // The state carried from one coded item to the next.
  unsigned prev_diff = 0;
  unsigned run_ctx = 0;
  unsigned prev_copy_empty = 0;
  unsigned prev_lit_empty = 0;

  template <class Coder>
  std::int64_t CodeOffsetChange(Coder& c, std::int64_t change) {
    if (!c.Bit(off_changed[prev_copy_empty], change != 0)) return 0;
    const int neg = c.Bit(off_negative, change < 0);
    const std::uint64_t mag =
        off_magnitude.Code(c, change < 0 ? static_cast<std::uint64_t>(-(change + 1))
                                         : static_cast<std::uint64_t>(change - 1));
    // Magnitudes beyond 2^62 are no offset any content has; clamping keeps the sum defined and
    // the caller's range checks reject it.
    const std::int64_t m =
        mag >= (std::uint64_t{1} << 62) ? (std::int64_t{1} << 62) : static_cast<std::int64_t>(mag);
    return neg ? -m - 1 : m + 1;
  }

  template <class Coder>
  std::uint64_t CodeCopyLen(Coder& c, std::uint64_t len) {
    len = copy_len[prev_lit_empty].Code(c, len);
    prev_copy_empty = len == 0;
    return len;
  }

  template <class Coder>
  std::uint64_t CodeLitLen(Coder& c, std::uint64_t len) {
    len = lit_len[prev_copy_empty].Code(c, len);
    prev_lit_empty = len == 0;
    return len;
  }

  template <class Coder>
  std::uint64_t CodeRun(Coder& c, std::uint64_t r) {
    r = run[run_ctx].Code(c, r);
    run_ctx = r < 16 ? static_cast<unsigned>(r) : 16;
    return r;
  }

  template <class Coder>
  unsigned CodeDiff(Coder& c, unsigned d) {
    d = diff[prev_diff * 8 + (run_ctx < 7 ? run_ctx : 7)].Code(c, d);
    prev_diff = d;
    return d;
  }

  static std::uint32_t Load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }

  int FindWord(std::uint32_t delta) const {
    for (int j = 0; j < kWordSlots; ++j) {
      if (word_delta[j] == delta) return j;
    }
    return -1;
  }

  void MoveToFront(int j, std::uint32_t delta) {
    for (; j > 0; --j) word_delta[j] = word_delta[j - 1];
    word_delta[0] = delta;
  }

  // Remembers the change of the 32-bit value at old/new, both four readable bytes.
  void Learn(const std::uint8_t* old_bytes, const std::uint8_t* new_bytes) {
    const std::uint32_t delta = Load32(new_bytes) - Load32(old_bytes);
    if (delta == 0) return;
    const int j = FindWord(delta);
    MoveToFront(j < 0 ? kWordSlots - 1 : j, delta);
  }

  // Codes whether the difference here is one of the remembered amounts (-1: it is not).
  template <class Coder>
  int CodeWordHit(Coder& c, unsigned before, int index) {
    if (!c.Bit(word_hit[last_hit][before], index >= 0)) {
      last_hit = 0;
      return -1;
    }
    last_hit = 1;
    unsigned sym = 1;
    for (int i = 3; i >= 0; --i) sym = sym * 2 + c.Bit(word_index[sym], (index >> i) & 1);
    const int j = static_cast<int>(sym & 15);
    MoveToFront(j, word_delta[j]);
    return j;
  }

  // Adds the amount now at the front to the 32-bit value at old, writing it to out.
  void ApplyWord(const std::uint8_t* old_bytes, std::uint8_t* out) const {
    const std::uint32_t v = Load32(old_bytes) + word_delta[0];
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
  }

  template <class Coder>
  unsigned CodeLiteral(Coder& c, unsigned prev_byte, unsigned b) {
    return literal[prev_byte].Code(c, b);
  }
};

}  // namespace velmora::codec
