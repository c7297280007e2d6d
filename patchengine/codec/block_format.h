// Codec 2 (see docs/delta-codec.md): what its encoder and decoder must agree on. The body is a
// run of blocks; each carries canonical prefix-code tables and separate bit streams for
// instructions, literal bytes and stored bytes, so the decoder spends one table lookup per
// symbol instead of a dozen adaptive decisions, and works through the output in order with
// bounded memory.
#pragma once

#include <bit>
#include <cstdint>

#include "patchengine/codec/canonical_code.h"

namespace velmora::codec::block {

// Longest prefix code; the decoder resolves a symbol with one lookup in a table of 2^kMaxCodeLen.
inline constexpr int kMaxCodeLen = 11;

// Copies from the new content reach back at most this far, so the decoder keeps a window of it.
inline constexpr std::uint32_t kHistory = 4u << 20;
inline constexpr std::uint32_t kMinNewCopy = 4;

// Numbers (lengths, distances, alignment changes): values below 32 are their own symbol; above,
// a symbol gives the bit width and the two bits below the leading one, and the rest follow as
// extra bits. Values need at most kNumBits bits.
inline constexpr int kNumBits = 40;
inline constexpr int kNumDirect = 32;
inline constexpr int kNumSyms = kNumDirect + (kNumBits - 5) * 4;  // 172

struct NumCode {
  unsigned sym;
  unsigned extra_bits;
  std::uint64_t extra;
};

inline NumCode NumToSym(std::uint64_t v) {
  if (v < kNumDirect) return {static_cast<unsigned>(v), 0, 0};
  const unsigned nb = static_cast<unsigned>(std::bit_width(v));
  const unsigned eb = nb - 3;
  return {kNumDirect + (nb - 6) * 4 + static_cast<unsigned>((v >> eb) & 3), eb,
          v & ((std::uint64_t{1} << eb) - 1)};
}

// Value of a number symbol before its extra bits, and how many extra bits follow.
inline std::uint64_t NumBase(unsigned sym) {
  if (sym < kNumDirect) return sym;
  const unsigned nb = (sym - kNumDirect) / 4 + 6;
  return (std::uint64_t{4} | ((sym - kNumDirect) & 3)) << (nb - 3);
}
inline unsigned NumExtraBits(unsigned sym) {
  return sym < kNumDirect ? 0 : (sym - kNumDirect) / 4 + 3;
}

// Instruction kinds (the op alphabet).
enum Op : unsigned {
  kOpLiteral = 0,   // LITLEN+1 bytes from the literal stream
  kOpStored = 1,    // LITLEN+1 bytes verbatim from the stored section
  kOpOldSame = 2,   // copy body from old at the current alignment
  kOpOldRep0 = 3,   // ... at one of the three recent alignments (3, 4, 5)
  kOpOldUp = 6,     // ... at the alignment plus ALIGN+1
  kOpOldDown = 7,   // ... at the alignment minus ALIGN+1
  kOpNewRep0 = 8,   // copy from the new content at a recent distance (8, 9, 10)
  kOpNewDist = 11,  // ... at distance DIST+1
  kOpCount = 12,
};

// Inside a copy body: a run symbol is 2 * number symbol + (1 if the copy ends after the run);
// otherwise a change symbol follows: 0..254 add 1..255 to one byte, 255 + j adds word slot j to
// the 32-bit value there, kChangeAbs and kChangeRel add what the address maps predict for it.
// One more run symbol, kRunRepeat, does the last run and change of this copy again, REPEAT+1
// times (pointer tables and other regular structures change the same way over and over).
inline constexpr unsigned kRunRepeat = 2 * kNumSyms;
inline constexpr int kRunSyms = 2 * kNumSyms + 1;
inline constexpr int kWordSlots = 16;
inline constexpr unsigned kChangeAbs = 255 + kWordSlots;
inline constexpr unsigned kChangeRel = kChangeAbs + 1;
inline constexpr int kChangeSyms = kChangeRel + 1;

// What a change was: 1 one byte, 2 a word slot, 3 the absolute map, 4 the relative map (0: none
// yet in this copy). The change symbol's table is chosen by the class of the change before it
// and by the output byte just before the change (an opcode that takes an address, say) through
// a per-block map onto kChangeGroups groups.
inline constexpr int kChangeClasses = 5;
inline constexpr int kChangeGroups = 4;
inline constexpr int kChangeMapBits = 2;
inline constexpr int kChangeContexts = kChangeClasses * kChangeGroups;
inline unsigned ChangeClass(unsigned sym) {
  return sym < 255 ? 1 : sym < kChangeAbs ? 2 : sym == kChangeAbs ? 3 : 4;
}

// Run contexts: 0 at the start of a copy; then by whether the change before the run was a byte
// or a value, and how long the run before that change was.
inline constexpr int kRunContexts = 11;
inline unsigned RunContext(unsigned change_class, std::uint64_t run_before) {
  const unsigned b = run_before == 0   ? 0
                     : run_before < 4  ? 1
                     : run_before < 8  ? 2
                     : run_before < 16 ? 3
                                       : 4;
  return 1 + (change_class > 1 ? 5 : 0) + b;
}
// Op contexts: after a literal or stored stretch, after a copy.
inline constexpr int kOpContexts = 2;
// Literal contexts: the previous output byte through a per-block map onto this many tables.
inline constexpr int kLitContexts = 16;
inline constexpr int kLitMapBits = 4;

// The tables of a block, in the order they are stored.
enum Table : unsigned {
  kTabOp = 0,
  kTabLitLen = kTabOp + kOpContexts,
  kTabAlign,
  kTabNewLen,
  kTabDist,
  kTabRepeat,
  kTabRun,
  kTabChange = kTabRun + kRunContexts,
  kTabLiteral = kTabChange + kChangeContexts,
  kTabCount = kTabLiteral + kLitContexts,
};

inline constexpr unsigned TableAlphabet(unsigned t) {
  return t < kTabLitLen    ? static_cast<unsigned>(kOpCount)
         : t < kTabRun     ? static_cast<unsigned>(kNumSyms)
         : t < kTabChange  ? static_cast<unsigned>(kRunSyms)
         : t < kTabLiteral ? static_cast<unsigned>(kChangeSyms)
                           : 256u;
}

// Bit width that holds every symbol of an alphabet (the single-symbol form of a table).
inline unsigned SymbolBits(unsigned alphabet) {
  return static_cast<unsigned>(std::bit_width(alphabet - 1));
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The state that carries from one instruction to the next, across blocks: alignments and
// distances used recently, and the recent 32-bit value changes (moved code and data change many
// addresses and branch targets by the same few amounts).
struct State {
  std::int64_t align = 0;
  std::int64_t rep_align[3] = {0, 0, 0};
  std::uint32_t rep_dist[3] = {1, 2, 4};
  std::uint32_t word[kWordSlots] = {};

  // Moves to alignment `next` from the current one; the recent list keeps the one left and the
  // first two earlier ones that differ from both.
  void SetAlign(std::int64_t next) {
    if (next == align) return;
    std::int64_t keep[2];
    int kept = 0;
    for (int j = 0; j < 3 && kept < 2; ++j) {
      if (rep_align[j] != next && rep_align[j] != align) keep[kept++] = rep_align[j];
    }
    rep_align[0] = align;
    for (int j = 0; j < 2; ++j) rep_align[j + 1] = j < kept ? keep[j] : align;
    align = next;
  }

  // A distance used: to the front of the recent list.
  void UseDist(unsigned j, std::uint32_t d) {
    for (; j > 0; --j) rep_dist[j] = rep_dist[j - 1];
    rep_dist[0] = d;
  }
  void NewDist(std::uint32_t d) {
    rep_dist[2] = rep_dist[1];
    rep_dist[1] = rep_dist[0];
    rep_dist[0] = d;
  }

  int FindWord(std::uint32_t delta) const {
    for (int j = 0; j < kWordSlots; ++j) {
      if (word[j] == delta) return j;
    }
    return -1;
  }
  void WordToFront(int j) {
    const std::uint32_t d = word[j];
    for (; j > 0; --j) word[j] = word[j - 1];
    word[0] = d;
  }
  // Remembers a value change (none for zero): to the front, the oldest falls out.
  void Learn(std::uint32_t delta) {
    if (delta == 0) return;
    int j = FindWord(delta);
    if (j < 0) {
      j = kWordSlots - 1;
      word[j] = delta;
    }
    WordToFront(j);
  }

  // Moved code and data shift whole regions of addresses by one amount: what a value (an
  // absolute address) or a value's target (value + position + 4, a relative branch) in one
  // 4 KiB page of the old content's address space changed by predicts the change of the others
  // in that page (or, for pages not seen yet, in the same 64 KiB).
  struct AddrMap {
    static constexpr unsigned kFine = 4096, kCoarse = 1024;
    std::uint32_t fine_key[kFine] = {}, fine[kFine] = {};
    std::uint32_t coarse_key[kCoarse] = {}, coarse[kCoarse] = {};
    static unsigned Slot(std::uint32_t key, unsigned size) {
      return static_cast<unsigned>((key * 0x9E3779B1u) >> 20) & (size - 1);
    }
    // The predicted change, or 0 for none.
    std::uint32_t Predict(std::uint32_t v) const {
      const std::uint32_t p = (v >> 12) + 1, c = (v >> 16) + 1;
      const unsigned i = Slot(p, kFine);
      if (fine_key[i] == p) return fine[i];
      const unsigned j = Slot(c, kCoarse);
      return coarse_key[j] == c ? coarse[j] : 0;
    }
    void Learn(std::uint32_t v, std::uint32_t delta) {
      const std::uint32_t p = (v >> 12) + 1, c = (v >> 16) + 1;
      const unsigned i = Slot(p, kFine), j = Slot(c, kCoarse);
      fine_key[i] = p;
      fine[i] = delta;
      coarse_key[j] = c;
      coarse[j] = delta;
    }
  };
  AddrMap abs_map, rel_map;

  // Relative targets are taken in old-content positions, so the map holds the change of the
  // target alone; the value changes by that plus the alignment (the branch itself moved).
  static std::uint32_t RelKey(std::uint32_t old_value, std::uint64_t old_pos) {
    return old_value + static_cast<std::uint32_t>(old_pos) + 4;
  }
  std::uint32_t PredictAbs(std::uint32_t old_value) const { return abs_map.Predict(old_value); }
  std::uint32_t PredictRel(std::uint32_t old_value, std::uint64_t old_pos) const {
    const std::uint32_t t = rel_map.Predict(RelKey(old_value, old_pos));
    return t == 0 ? 0 : t + static_cast<std::uint32_t>(align);
  }

  // A 32-bit value at old position old_pos changed by delta (not zero): every model learns it.
  void LearnValue(std::uint32_t old_value, std::uint64_t old_pos, std::uint32_t delta) {
    Learn(delta);
    abs_map.Learn(old_value, delta);
    const std::uint32_t t = delta - static_cast<std::uint32_t>(align);
    if (t != 0) rel_map.Learn(RelKey(old_value, old_pos), t);
  }
};

}  // namespace velmora::codec::block
