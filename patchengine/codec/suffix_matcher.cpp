// The index (even suffixes sorted, see pair_sort.h) and the binary search for the longest match:
// a match at an odd old position p is the one found for the target's second byte at p + 1,
// taken one byte back where the bytes before agree.
#include "patchengine/codec/suffix_matcher.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "patchengine/codec/common_prefix.h"
#include "patchengine/codec/pair_sort.h"

namespace velmora::codec {
namespace {

// Below this many indexed suffixes a search is short anyway and the table would outweigh the
// array.
constexpr std::size_t kFirst2Min = std::size_t{1} << 16;
// How far from the insertion point the search for the target's second byte looks for a suffix
// that the target's first byte also precedes.
constexpr int kBackWalk = 16;

}  // namespace

bool SuffixMatcher::Build(std::span<const std::uint8_t> old_data, std::string* err) {
  text_ = old_data;
  pieces_.clear();
  return Sort(err);
}

bool SuffixMatcher::Build(std::span<const std::uint8_t> old_data, const std::vector<Piece>& pieces,
                          std::string* err) {
  pieces_ = pieces;
  joined_.clear();
  starts_.clear();
  for (const Piece& p : pieces_) {
    starts_.push_back(joined_.size());
    joined_.insert(joined_.end(), old_data.begin() + static_cast<std::ptrdiff_t>(p.begin),
                   old_data.begin() + static_cast<std::ptrdiff_t>(p.end));
  }
  text_ = joined_;
  return Sort(err);
}

void SuffixMatcher::Release() {
  sa_.Release();
  std::vector<std::uint32_t>().swap(first2_);
  std::vector<std::uint8_t>().swap(joined_);
  text_ = {};
}

bool SuffixMatcher::Sort(std::string* err) {
  sa_.Release();
  first2_.clear();
  if (text_.empty()) return true;
  if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
    if (err) *err = "old content is too large for the matcher";
    return false;
  }
  if (!SortEvenSuffixes(text_, &sa_)) {
    if (err) *err = "out of memory while encoding the delta";
    return false;
  }
  if (sa_.size() >= kFirst2Min) {
    // The counts of each pair at the even positions, read in text order (the array's order would
    // fetch each from a random place).
    first2_.assign(65537, 0);
    const std::size_t n = text_.size();
    for (std::size_t p = 0; p < n; p += 2) {
      ++first2_[(p + 1 < n ? text_[p] << 8 | text_[p + 1] : text_[p] << 8) + 1u];
    }
    for (std::size_t k = 1; k < first2_.size(); ++k) first2_[k] += first2_[k - 1];
  }
  return true;
}

std::size_t SuffixMatcher::Common(std::size_t p, std::span<const std::uint8_t> target,
                                  std::size_t from) const {
  return CommonPrefix(text_.data() + p, target.data(), from,
                      std::min(text_.size() - p, target.size()));
}

std::size_t SuffixMatcher::InsertionPoint(std::span<const std::uint8_t> target) const {
  std::size_t lo = 0, hi = sa_.size();
  if (target.size() >= 2 && !first2_.empty()) {
    const unsigned key = target[0] << 8 | target[1];
    lo = first2_[key];
    hi = first2_[key + 1];
  }
  // Every suffix between the two bounds shares at least the smaller of their common lengths
  // with the target, so a comparison can start there.
  std::size_t lo_common = 0, hi_common = 0;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t p = At(mid);
    const std::size_t l = Common(p, target, std::min(lo_common, hi_common));
    const bool less = l < target.size() && (p + l == text_.size() || text_[p + l] < target[l]);
    if (less) {
      lo = mid + 1;
      lo_common = l;
    } else {
      hi = mid;
      hi_common = l;
    }
  }
  return lo;
}

bool SuffixMatcher::ToOld(std::size_t p, std::size_t back, std::size_t* len,
                          std::size_t* at) const {
  if (pieces_.empty()) {
    *at = p - back;
    return true;
  }
  // Back to an old position; a match may not run on into the next piece.
  const auto i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), p) -
                                          starts_.begin() - 1);
  if (p - back < starts_[i]) return false;
  const std::size_t from = p - back - starts_[i];
  *len = std::min(*len, pieces_[i].end - pieces_[i].begin - from);
  *at = pieces_[i].begin + from;
  return true;
}

std::size_t SuffixMatcher::Longest(std::span<const std::uint8_t> target, std::size_t* where,
                                   Cursor* cursor) const {
  if (sa_.empty() || target.empty()) return 0;
  std::size_t best = 0;
  *where = 0;
  auto offer = [&](std::size_t p, std::size_t back, std::size_t len) {
    std::size_t at = 0;
    if (ToOld(p, back, &len, &at) && len > best) {
      best = len;
      *where = at;
    }
  };
  // Matches at even positions: the neighbours of the place the target sorts.
  const std::uint8_t* end = target.data() + target.size();
  const std::size_t point = cursor != nullptr && cursor->at_ == target.data() && cursor->end_ == end
                                ? cursor->point_
                                : InsertionPoint(target);
  if (point > 0) offer(At(point - 1), 0, Common(At(point - 1), target, 0));
  if (point < sa_.size()) offer(At(point), 0, Common(At(point), target, 0));
  if (target.size() < 2) return best;
  // Matches at odd positions: suffixes near where the rest of the target sorts, preceded by its
  // first byte. Their common length only falls with the distance from that place.
  const std::span<const std::uint8_t> rest = target.subspan(1);
  const std::size_t point1 = InsertionPoint(rest);
  if (cursor != nullptr) {
    cursor->at_ = rest.data();
    cursor->end_ = end;
    cursor->point_ = point1;
  }
  // Walks from the insertion point (k is one past the suffix looked at going down, the suffix
  // itself going up) until a suffix the first byte precedes, or one that cannot beat `best`.
  auto walk = [&](std::size_t k, bool down) {
    for (int steps = 0; steps < kBackWalk && (down ? k > 0 : k < sa_.size()); ++steps) {
      const std::size_t p = At(down ? --k : k++);
      const std::size_t len = Common(p, rest, 0);
      if (len + 1 <= best) return;
      if (p > 0 && text_[p - 1] == target[0]) {
        offer(p, 1, len + 1);
        return;
      }
    }
  };
  walk(point1, true);
  walk(point1, false);
  return best;
}

}  // namespace velmora::codec
