// The pieces of the encoder that its files share: the instruction list the matcher produces and
// the two body writers (codec 1 range coded, codec 2 blocks) that turn it into bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "patchengine/codec/new_matcher.h"

namespace velmora::codec {

// Copy `copy` bytes from old at alignment `off` (old position minus new position), differences
// included, then `lit` bytes that have no match.
struct Instruction {
  std::int64_t off;
  std::uint64_t copy;
  std::uint64_t lit;
};

// Instructions in the order made, a few bytes each (the alignment's change from the one before and
// the two lengths, as variable-length numbers) where the struct takes 24: a large pair with many
// changes has millions, and each trial keeps its own. Stored in pieces that grow to 1 MiB, so
// that growing never copies what is there.
class InstructionList {
 public:
  void Add(const Instruction& in) {
    // The change of alignment, folded so that small ones either way take one byte.
    const std::int64_t d = in.off - last_off_;
    last_off_ = in.off;
    Put(static_cast<std::uint64_t>(d) << 1 ^ static_cast<std::uint64_t>(d >> 63));
    Put(in.copy);
    Put(in.lit);
  }

  class Reader {
   public:
    explicit Reader(const InstructionList& list) : list_(list) {}
    // False at the end.
    bool Next(Instruction* in) {
      if (piece_ == list_.pieces_.size()) return false;
      const std::uint64_t z = Get();
      off_ += static_cast<std::int64_t>(z >> 1 ^ (0 - (z & 1)));  // unfolded
      in->off = off_;
      in->copy = Get();
      in->lit = Get();
      return true;
    }

   private:
    std::uint64_t Get() {
      std::uint64_t v = 0;
      for (unsigned shift = 0;; shift += 7) {
        const std::uint8_t b = list_.pieces_[piece_][at_];
        if (++at_ == list_.pieces_[piece_].size()) {
          ++piece_;
          at_ = 0;
        }
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if (b < 0x80) return v;
      }
    }
    const InstructionList& list_;
    std::size_t piece_ = 0, at_ = 0;
    std::int64_t off_ = 0;
  };

 private:
  void Put(std::uint64_t v) {
    while (v >= 0x80) {
      Byte(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    Byte(static_cast<std::uint8_t>(v));
  }
  void Byte(std::uint8_t b) {
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
      const std::size_t last = pieces_.empty() ? 0 : pieces_.back().capacity();
      pieces_.emplace_back();
      pieces_.back().reserve(std::clamp<std::size_t>(last * 2, 4096, std::size_t{1} << 20));
    }
    pieces_.back().push_back(b);
  }
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::int64_t last_off_ = 0;
};

// A codec 2 body for the instructions; every instruction must lie inside old and new. A copy of
// at most `short_copy` bytes after literals is coded with them, as part of the stretch. The
// matcher's layout changes only the memory taken, never the body.
void EncodeBlockBody(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
                     const InstructionList& ins, std::uint64_t short_copy,
                     std::vector<std::uint8_t>* body,
                     NewMatcher::Layout layout = NewMatcher::Layout::kSmaller);

// Stretches of new content of `n` bytes on which codec 2's matcher settings are tried before the
// whole is matched with the better one: ascending, not overlapping, spread evenly over it.
struct Window {
  std::size_t begin, end;
};
std::vector<Window> SampleWindows(std::size_t n);

}  // namespace velmora::codec
