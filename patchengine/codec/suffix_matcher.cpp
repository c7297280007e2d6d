// Suffix sorting by libdivsufsort, and the binary search for the longest match.
#include "patchengine/codec/suffix_matcher.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora::codec {

static_assert(sizeof(saidx_t) == sizeof(std::int32_t));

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

bool SuffixMatcher::Sort(std::string* err) {
  sa_.clear();
  if (text_.empty()) return true;
  if (text_.size() > static_cast<std::size_t>(std::numeric_limits<saidx_t>::max())) {
    if (err) *err = "old content is too large for the matcher";
    return false;
  }
  sa_.resize(text_.size());
  if (divsufsort(text_.data(), sa_.data(), static_cast<saidx_t>(text_.size())) != 0) {
    if (err) *err = "suffix sorting failed";
    return false;
  }
  return true;
}

std::size_t SuffixMatcher::Longest(std::span<const std::uint8_t> target, std::size_t* where) const {
  if (sa_.empty() || target.empty()) return 0;
  // Binary search for the place the target would sort; the best match is a neighbour of it.
  std::size_t lo = 0, hi = sa_.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (Less(static_cast<std::size_t>(sa_[mid]), target)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  std::size_t best = 0;
  for (std::size_t k : {lo, hi}) {
    if (k >= sa_.size()) continue;
    const auto p = static_cast<std::size_t>(sa_[k]);
    std::size_t len = Common(p, target);
    std::size_t at = p;
    if (!pieces_.empty()) {
      // Back to an old position; a match may not run on into the next piece.
      const auto i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), p) -
                                              starts_.begin() - 1);
      const std::size_t piece_len = pieces_[i].end - pieces_[i].begin;
      len = std::min(len, piece_len - (p - starts_[i]));
      at = pieces_[i].begin + (p - starts_[i]);
    }
    if (len > best || (len == best && best == 0)) {
      best = len;
      *where = at;
    }
  }
  return best;
}

bool SuffixMatcher::Less(std::size_t p, std::span<const std::uint8_t> target) const {
  const std::size_t n = std::min(text_.size() - p, target.size());
  const int c = std::memcmp(text_.data() + p, target.data(), n);
  return c < 0 || (c == 0 && n < target.size());
}

std::size_t SuffixMatcher::Common(std::size_t p, std::span<const std::uint8_t> target) const {
  const std::size_t n = std::min(text_.size() - p, target.size());
  std::size_t i = 0;
  while (i < n && text_[p + i] == target[i]) ++i;
  return i;
}

}  // namespace velmora::codec
