// Matches of the new content against what came before it in the new content (within the window
// the decoder keeps), for stretches the old content has no match for: a new build repeats its own
// code and data patterns as much as it repeats the old build.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "patchengine/codec/block_format.h"
#include "patchengine/codec/common_prefix.h"
#include "patchengine/codec/packed_array.h"

namespace velmora::codec {

class NewMatcher {
 public:
  // How the earlier positions are kept. kChains links every position to the one before with the
  // same hash (four bytes per position of the window). kBuckets keeps, sorted by hash, only the
  // positions whose hash some searched position has: few where the old content matches most of
  // the new, and the walk sees the same candidates in the same order. kSmaller takes whichever
  // of the two needs less memory.
  enum class Layout { kSmaller, kChains, kBuckets };

  // Every position may be searched.
  explicit NewMatcher(std::span<const std::uint8_t> data)
      : NewMatcher(
            data, [](auto&&) {}, Layout::kChains) {}

  // Only positions in the stretches that `each_stretch(mark)` names, by calling mark(begin, end)
  // for each, may be searched (with Find or ForEach); elsewhere nothing is found in kBuckets.
  template <class EachStretch>
  NewMatcher(std::span<const std::uint8_t> data, EachStretch&& each_stretch,
             Layout layout = Layout::kSmaller)
      : d_(data),
        bits_(
            std::clamp(static_cast<int>(std::bit_width(data.size())) - kSlotShare, 8, kHashBits)) {
    if (layout != Layout::kChains && Positions() > 0) {
      std::vector<std::uint64_t> wanted((std::size_t{1} << bits_) / 64, 0);
      // Only positions from a window before the first searched one up to the last can be found.
      std::uint64_t lo = Positions(), hi = 0;
      each_stretch([&](std::uint64_t begin, std::uint64_t end) {
        end = std::min(end, Positions());
        if (begin >= end) return;
        lo = std::min(lo, begin);
        hi = std::max(hi, end);
        for (std::uint64_t p = begin; p < end; ++p) {
          const std::size_t h = Hash(p);
          wanted[h / 64] |= std::uint64_t{1} << (h % 64);
        }
      });
      lo = lo > block::kHistory ? lo - block::kHistory : 0;
      if (MakeBuckets(wanted, lo, std::max(lo, hi), layout == Layout::kBuckets)) return;
    }
    head_.assign(std::size_t{1} << bits_, 0);
    ring_ = std::max<std::size_t>(1, std::min<std::size_t>(block::kHistory, data.size()));
    prev_.assign(ring_, 0);
  }

  // Makes positions [next, pos) findable.
  void InsertUpTo(std::uint64_t pos) {
    if (pos + 4 > d_.size()) pos = d_.size() >= 4 ? d_.size() - 3 : 0;
    if (buckets_) {
      next_ = std::max(next_, pos);
      return;
    }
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
  std::uint64_t Find(std::uint64_t pos, std::uint64_t limit, std::uint64_t* dist) {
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
  void ForEach(std::uint64_t pos, std::uint64_t limit, F&& f) {
    if (pos + 4 > d_.size() || limit < pos + 4) return;
    if (buckets_) {
      WalkBucket(pos, limit, f);
      return;
    }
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
  // Positions that have four bytes to hash.
  std::uint64_t Positions() const { return d_.size() >= 4 ? d_.size() - 3 : 0; }

  // Sorts the positions in [lo, hi) with a wanted hash into buckets, unless (`force` aside) the
  // chains would take less memory. Two passes over them: one counts, one places.
  bool MakeBuckets(const std::vector<std::uint64_t>& wanted, std::uint64_t lo, std::uint64_t hi,
                   bool force) {
    if (Positions() > std::numeric_limits<std::uint32_t>::max()) return false;
    auto want = [&](std::size_t h) { return (wanted[h / 64] >> (h % 64)) & 1; };
    const std::size_t slots = std::size_t{1} << bits_;
    const std::uint64_t chains = std::min<std::uint64_t>(block::kHistory, d_.size());
    std::vector<std::uint32_t> at(slots + 1, 0);
    std::uint64_t total = 0;
    for (std::uint64_t p = lo; p < hi; ++p) {
      const std::size_t h = Hash(p);
      if (want(h)) {
        ++at[h + 1];
        if (++total > chains && !force) return false;
      }
    }
    for (std::size_t h = 0; h < slots; ++h) at[h + 1] += at[h];
    pos_.Assign(static_cast<std::size_t>(total), PackedArray::WidthFor(hi));
    for (std::uint64_t p = lo; p < hi; ++p) {
      const std::size_t h = Hash(p);
      if (want(h)) pos_.Set(at[h]++, static_cast<std::uint32_t>(p));
    }
    // at[h] is now where bucket h + 1 starts; one down, it is where each bucket starts, which is
    // also where the positions inserted so far end.
    cursor_.Assign(slots, PackedArray::WidthFor(total));
    for (std::size_t h = 1; h < slots; ++h) cursor_.Set(h, at[h - 1]);
    buckets_ = true;
    return true;
  }

  // ForEach in the buckets: the bucket of pos's hash, from the latest position inserted back.
  // A bucket ends where the hash of the position next to it differs.
  template <class F>
  void WalkBucket(std::uint64_t pos, std::uint64_t limit, F&& f) {
    const std::size_t h = Hash(pos);
    std::uint32_t end = cursor_.Get(h);
    const std::uint32_t was = end;
    while (end < pos_.size() && pos_.Get(end) < next_ && Hash(pos_.Get(end)) == h) ++end;
    if (end != was) cursor_.Set(h, end);
    std::uint64_t best = 0;
    for (std::size_t k = end, depth = 0; k > 0 && depth < kDepth; --k, ++depth) {
      const std::uint64_t c = pos_.Get(k - 1);
      if (Hash(c) != h || c >= pos || pos - c > block::kHistory) break;
      const std::uint64_t len = MatchLen(pos, pos - c, limit);
      if (len > best) {
        best = len;
        f(len, pos - c);
        if (pos + len == limit) break;
      }
    }
  }

  std::span<const std::uint8_t> d_;
  int bits_;  // of the hash: fewer for small content, whose table would be mostly empty
  // Chains: position + 1 of the latest one with each hash, in 32 bits: only distances within
  // the window are read from it, and those the difference of two tags gives exactly.
  std::vector<std::uint32_t> head_;
  std::size_t ring_ = 1;
  std::vector<std::uint32_t> prev_;  // distance to the previous one with the same hash (0: none)
  // Buckets: the wanted positions by hash, ascending in each; cursor_[h] is one past the last of
  // bucket h inserted so far (moved on as a search finds it behind).
  bool buckets_ = false;
  PackedArray pos_;
  PackedArray cursor_;
  std::uint64_t next_ = 0;
};

}  // namespace velmora::codec
