// The context models of the range codec, shared by its encoder and decoder. A delta body is one
// range-coded stream of instructions, each made of:
//   alignment change   (old position minus new position; usually unchanged)
//   copy length        bytes taken from old at the current alignment, with
//     difference data  alternating runs of unchanged bytes and single byte differences
//   literal length     bytes given outright, coded with the preceding output bytes as context
// Interleaving everything in one stream lets the decoder work in a single pass with no buffers
// beyond the models.
#pragma once

#include <algorithm>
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

// Logistic mixing of several predictions of the same bit, integer-only so that every platform
// computes the same probabilities.
constexpr int Squash(int d) {
  constexpr int kT[33] = {1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                          311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                          3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};
  if (d > 2047) return 4095;
  if (d < -2047) return 1;
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (kT[i] * (128 - w) + kT[i + 1] * w + 64) >> 7;
}

// The mixer's lookup tables: the inverse of Squash (probability to stretched domain) and Squash of
// every value a mixer can produce, looked up instead of interpolated on the hot path. The one
// instance (range_model.cpp) lies in zero-filled memory (built by the compiler, the tables took
// 16 KB of the engine library's image) and is filled by the first RangeModel made, so that a
// lookup needs no first-use check and a process that codes nothing with codec 1 (most make and
// apply codec 2) does not pay for filling them at start.
struct MixTables {
  short stretch[4096];
  short squash[4095];
};

extern MixTables mix_tables;

// Fills mix_tables once; every call returns after they are filled, whatever the thread.
void PrepareMixTables() noexcept;

// A member of each model that uses the tables, so that none is made before they are filled.
struct MixTablesReady {
  MixTablesReady() noexcept { PrepareMixTables(); }
};

inline int Stretch(int p1) {
  return mix_tables.stretch[p1];
}

inline int SquashFast(int d) {
  return d > 2047 ? 4095 : d < -2047 ? 1 : mix_tables.squash[d + 2047];
}

// Weights of one mixer (16.16 fixed point); each input starts at half weight.
struct Mixer3 {
  int w[3] = {1 << 15, 1 << 15, 1 << 15};
};

// Codes one bit from three adaptive predictions through a mixer, then adapts the mixer and all
// three. The probabilities are of a 0, as everywhere in the coder.
template <class Coder, class PA, class PB, class PC>
int MixBit3(Coder& c, Mixer3& m, PA& a, PB& b, PC& d, int bit) {
  const int st[3] = {Stretch(4096 - a.p), Stretch(4096 - b.p), Stretch(4096 - d.p)};
  long long dot = 0;
  for (int i = 0; i < 3; ++i) dot += static_cast<long long>(m.w[i]) * st[i];
  int p1 = SquashFast(static_cast<int>(dot >> 16));
  p1 = p1 < 1 ? 1 : p1 > 4095 ? 4095 : p1;
  bit = c.BitP(static_cast<std::uint32_t>(4096 - p1), bit);
  const int err = ((bit << 12) - p1) * 6;
  for (int i = 0; i < 3; ++i) {
    // Bounded, so no run of data can push a weight out of range.
    m.w[i] = std::clamp(m.w[i] + ((st[i] * err) >> 10), -(8 << 16), 8 << 16);
  }
  Adapt(a, bit);
  Adapt(b, bit);
  Adapt(d, bit);
  return bit;
}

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
  [[no_unique_address]] MixTablesReady tables_ready;
  Prob off_changed[2];  // context: was the previous copy empty
  Prob off_negative;
  Prob off_is_recent;
  Prob off_recent_index[4];
  std::int64_t recent_off[3] = {};  // alignments used before the current one, latest first
  NumModel off_magnitude;
  NumModel copy_len[2];  // context: was the previous literal run empty
  NumModel lit_len[2];   // context: is this copy empty
  // context: previous run length (16 standing for 16 and more), and whether the last change was a
  // remembered value change
  NumModel run[34];
  // A changed byte is predicted from what it was (an opcode swapped for another, a flag set),
  // from the previous change (a block of values moved by the same amount) and from no context,
  // each also by how far the last change was (up to 7: within the same value or not); a mixer
  // per tree node weighs the three.
  ByteTree<FastProb> diff[256 * 8];
  ByteTree<FastProb> diff_prev[256 * 8];
  ByteTree<FastProb> diff0;
  Mixer3 diff_mix[256];
  unsigned prev_diff = 0;
  // Literals: the previous byte, the two previous bytes (hashed) and no context, mixed.
  ByteTree<Prob> literal[256];
  ByteTree<FastProb> literal2[4096];
  ByteTree<FastProb> literal0;
  Mixer3 lit_mix[256];
  // Moved code and data change many 32-bit values (relative branch targets, addresses) by the
  // same few amounts. The most recent such amounts are kept, and a difference that starts one of
  // them changes four bytes in a single step.
  static constexpr int kWordSlots = 16;
  std::uint32_t word_delta[kWordSlots] = {};
  Prob word_hit[2][256];  // context: was the last change remembered, the old byte before it
  Prob word_index[3][kWordSlots];  // context: was the last change a remembered one, at slot 0
  unsigned last_hit = 0;
  unsigned last_index = 0;

  // The state carried from one coded item to the next.
  unsigned run_ctx = 0;
  unsigned prev_copy_empty = 0;
  unsigned prev_lit_empty = 0;

  // Returns the alignment of the next copy: the current one, one of the three before it, or the
  // current one moved by a signed amount.
  template <class Coder>
  std::int64_t CodeOffset(Coder& c, std::int64_t cur, std::int64_t next) {
    if (!c.Bit(off_changed[prev_copy_empty], next != cur)) return cur;
    int idx = -1;
    for (int j = 2; j >= 0; --j) {
      if (recent_off[j] == next) idx = j;
    }
    std::int64_t result;
    if (c.Bit(off_is_recent, idx >= 0)) {
      unsigned sym = 1;
      for (int i = 1; i >= 0; --i) sym = sym * 2 + c.Bit(off_recent_index[sym], (idx >> i) & 1);
      result = recent_off[std::min(sym & 3, 2u)];
    } else {
      const std::int64_t change = next - cur;
      const int neg = c.Bit(off_negative, change < 0);
      const std::uint64_t mag =
          off_magnitude.Code(c, change < 0 ? static_cast<std::uint64_t>(-(change + 1))
                                           : static_cast<std::uint64_t>(change - 1));
      // Magnitudes beyond 2^62 are no offset any content has; clamping keeps the sum defined
      // and the caller's range checks reject it.
      const std::int64_t m = mag >= (std::uint64_t{1} << 62) ? (std::int64_t{1} << 62)
                                                             : static_cast<std::int64_t>(mag);
      result = cur + (neg ? -m - 1 : m + 1);
    }
    std::int64_t keep[2];
    int kept = 0;
    for (int j = 0; j < 3 && kept < 2; ++j) {
      if (recent_off[j] != result && recent_off[j] != cur) keep[kept++] = recent_off[j];
    }
    recent_off[0] = cur;
    for (int j = 0; j < 2; ++j) recent_off[j + 1] = j < kept ? keep[j] : cur;
    return result;
  }

  bool IsRecentOffset(std::int64_t off) const {
    return off == recent_off[0] || off == recent_off[1] || off == recent_off[2];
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
    r = run[run_ctx + 17 * last_hit].Code(c, r);
    run_ctx = r < 16 ? static_cast<unsigned>(r) : 16;
    return r;
  }

  template <class Coder>
  unsigned CodeDiff(Coder& c, unsigned old_byte, unsigned d) {
    const unsigned dist = run_ctx < 7 ? run_ctx : 7;
    auto& ta = diff[old_byte * 8 + dist];
    auto& tb = diff_prev[prev_diff * 8 + dist];
    unsigned sym = 1;
    for (int i = 7; i >= 0; --i) {
      sym = sym * 2 +
            MixBit3(c, diff_mix[sym], ta.node[sym], tb.node[sym], diff0.node[sym], (d >> i) & 1);
    }
    d = sym & 0xFF;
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
    const unsigned ictx = last_hit ? 1 + (last_index == 0) : 0;
    last_hit = 1;
    unsigned sym = 1;
    for (int i = 3; i >= 0; --i) sym = sym * 2 + c.Bit(word_index[ictx][sym], (index >> i) & 1);
    last_index = sym & 15;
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
  unsigned CodeLiteral(Coder& c, unsigned prev_byte, unsigned prev2, unsigned b) {
    auto& t1 = literal[prev_byte];
    auto& t2 = literal2[((prev2 * 0x9E3779B1u) ^ (prev_byte * 0x85EBCA6Bu)) >> 20];
    unsigned sym = 1;
    for (int i = 7; i >= 0; --i) {
      sym = sym * 2 +
            MixBit3(c, lit_mix[sym], t1.node[sym], t2.node[sym], literal0.node[sym], (b >> i) & 1);
    }
    return sym & 0xFF;
  }
};

}  // namespace velmora::codec
