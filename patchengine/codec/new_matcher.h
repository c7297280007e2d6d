// Matches of the new content against what came before it in the new content (within the window
// the decoder keeps), for stretches the old content has no match for: a new build repeats its own
// code and data patterns as much as it repeats the old build.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "patchengine/codec/block_format.h"
#include "patchengine/codec/common_prefix.h"

namespace velmora::codec {

class NewMatcher {
 public:
  explicit NewMatcher(std::span<const std::uint8_t> data)
      : d_(data),
        bits_(std::clamp(static_cast<int>(std::bit_width(data.size())) - kSlotShare, 8, kHashBits)),
        head_(std::size_t{1} << bits_, 0),
        ring_(std::max<std::size_t>(1, std::min<std::size_t>(block::kHistory, data.size()))),
        prev_(ring_, 0) {}

  // Makes positions [next, pos) findable.
  void InsertUpTo(std::uint64_t pos) {
    if (pos + 4 > d_.size()) pos = d_.size() >= 4 ? d_.size() - 3 : 0;
    for (; next_ < pos; ++next_) {
      std::uint32_t& h = head_[Hash(next_)];
      const std::uint32_t back = h == 0 ? 0 : Tag(next_) - h;
      prev_[next_ % ring_] = back > block::kHistory ? 0 : back;
      h = Tag(next_);
    }
  }

  // Bytes from pos (up to limit) equal to those `dist` back.
  std::uint64_t MatchLen(std::uint64_t pos, std::uint64_t dist, std::uint64_t limit) const {
    const std::uint8_t* a = d_.data() + pos;
    return CommonPrefix(a, a - dist, 0, static_cast<std::size_t>(limit - pos));
  }

  // The longest match at pos among the inserted positions within the window; 0 if none.
  std::uint64_t Find(std::uint64_t pos, std::uint64_t limit, std::uint64_t* dist) const {
    std::uint64_t best = 0;
    ForEach(pos, limit, [&](std::uint64_t len, std::uint64_t d) {
      best = len;
      *dist = d;
    });
    return best;
  }

  // Calls f(len, dist) for each match at pos that is longer than every one before it, nearest
  // first (so each length is reached first at the nearest distance that has it).
  template <class F>
  void ForEach(std::uint64_t pos, std::uint64_t limit, F&& f) const {
    if (pos + 4 > d_.size() || limit < pos + 4) return;
    std::uint64_t best = 0;
    const std::uint32_t h = head_[Hash(pos)];
    if (h == 0) return;
    // Distance from the latest one with this hash (0, or beyond the window, for one at or after
    // pos).
    const std::uint32_t first = Tag(pos) - h;
    if (first == 0 || first > block::kHistory || first > pos) return;
    std::uint64_t cand = pos - first + 1;
    for (int depth = 0; depth < kDepth && cand != 0; ++depth) {
      const std::uint64_t c = cand - 1;
      if (c >= pos || pos - c > block::kHistory) break;
      const std::uint64_t len = MatchLen(pos, pos - c, limit);
      if (len > best) {
        best = len;
        f(len, pos - c);
        if (pos + len == limit) break;
      }
      const std::uint32_t back = prev_[c % ring_];
      if (back == 0) break;
      cand = c + 1 - back;
    }
  }

 private:
  static constexpr int kHashBits = 18;
  // Content under 2^(kHashBits + kSlotShare - 1) bytes gets one slot per two to four positions:
  // the chains find the rest, and a slot per position would take more memory than the content.
  static constexpr int kSlotShare = 2;
  static constexpr int kDepth = 24;
  static std::uint32_t Tag(std::uint64_t p) { return static_cast<std::uint32_t>(p + 1); }
  std::size_t Hash(std::uint64_t p) const {
    std::uint32_t v;
    std::memcpy(&v, d_.data() + p, 4);
    return (v * 0x9E3779B1u) >> (32 - bits_);
  }

  std::span<const std::uint8_t> d_;
  int bits_;  // of the hash: fewer for small content, whose table would be mostly empty
  // Position + 1 of the latest one with each hash, in 32 bits: only distances within the
  // window are read from it, and those the difference of two tags gives exactly.
  std::vector<std::uint32_t> head_;
  std::size_t ring_;
  std::vector<std::uint32_t> prev_;  // distance to the previous one with the same hash (0: none)
  std::uint64_t next_ = 0;
};

}  // namespace velmora::codec
