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

inline unsigned RunBucket(std::uint64_t run) {
  return run == 0 ? 0 : run < 4 ? 1 : run < 16 ? 2 : 3;
}

struct RangeModel {
  Prob off_changed[2];  // context: was the previous copy empty
  Prob off_negative;
  NumModel off_magnitude;
  NumModel copy_len[2];  // context: was the previous literal run empty
  NumModel lit_len[2];   // context: is this copy empty
  NumModel run[4];       // context: bucket of the previous run
  // Differences repeat when a block of addresses moved by the same amount, so the previous
  // difference and the distance from it predict the next one.
  ByteTree<FastProb> diff[256 * 4];
  ByteTree<Prob> literal[256];  // context: previous output byte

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
    run_ctx = RunBucket(r);
    return r;
  }

  template <class Coder>
  unsigned CodeDiff(Coder& c, unsigned d) {
    d = diff[prev_diff * 4 + run_ctx].Code(c, d);
    prev_diff = d;
    return d;
  }

  template <class Coder>
  unsigned CodeLiteral(Coder& c, unsigned prev_byte, unsigned b) {
    return literal[prev_byte].Code(c, b);
  }
};

}  // namespace velmora::codec
