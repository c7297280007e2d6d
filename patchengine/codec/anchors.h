// Large unchanged stretches between old and new content, found without sorting: content-defined
// samples of the old content go into a hash table, the new content is scanned with a rolling
// hash, and every sample that matches is grown into a long exact match. A large pair that changed
// little is then described almost entirely by these, and only the rest needs the suffix search.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patchengine/codec/suffix_matcher.h"

namespace velmora::codec {

struct Anchor {
  std::size_t new_start;
  std::size_t len;
  std::int64_t off;  // old position minus new position
};

// Exact matches of at least kAnchorMin bytes, ascending and not overlapping in the new content.
// False (no anchors) if memory for the table cannot be had.
inline constexpr std::size_t kAnchorMin = 256;
bool FindAnchors(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
                 std::vector<Anchor>* anchors);

// The parts of the old content that no anchor reads.
std::vector<SuffixMatcher::Piece> Uncovered(std::size_t old_size,
                                            const std::vector<Anchor>& anchors);

}  // namespace velmora::codec
