// The encoder's search for the longest exact match of new content in the old content: a suffix
// array over the old content, or over only the pieces of it that large unchanged blocks did not
// already account for (a large pair then sorts only what changed). Only suffixes at even
// positions are sorted (under two bytes of index per old byte, where all of them would take four);
// a match at an odd position is found one byte on, where it starts at an even one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patchengine/codec/packed_array.h"

namespace velmora::codec {

class SuffixMatcher {
 public:
  struct Piece {
    std::size_t begin, end;  // old positions
  };

  // What one caller's search at a position learned about the next one: a walk that searches at
  // successive positions does one binary search per position instead of two.
  class Cursor {
    friend class SuffixMatcher;
    const std::uint8_t* at_ = nullptr;  // the target this insertion point is for
    const std::uint8_t* end_ = nullptr;
    std::size_t point_ = 0;
  };

  // Sorts the suffixes of the whole old content.
  bool Build(std::span<const std::uint8_t> old_data, std::string* err);
  // Sorts only `pieces` of it (ascending, not overlapping); matches never cross a piece's end.
  bool Build(std::span<const std::uint8_t> old_data, const std::vector<Piece>& pieces,
             std::string* err);
  // Gives the index's memory back; Longest finds nothing afterwards.
  void Release();

  // Returns the match length and sets *where to its old position. `cursor` (may be null) belongs
  // to the caller and carries work over to a search at the next position.
  std::size_t Longest(std::span<const std::uint8_t> target, std::size_t* where,
                      Cursor* cursor = nullptr) const;

 private:
  bool Sort(std::string* err);
  // Where `target` would sort among the indexed suffixes.
  std::size_t InsertionPoint(std::span<const std::uint8_t> target) const;
  std::size_t Common(std::size_t p, std::span<const std::uint8_t> target, std::size_t from) const;
  // Clamps a match at text position p to its piece; false if p - back is in an earlier piece.
  bool ToOld(std::size_t p, std::size_t back, std::size_t* len, std::size_t* at) const;

  std::span<const std::uint8_t> text_;  // what the array sorts: old, or its pieces joined
  std::vector<std::uint8_t> joined_;
  std::vector<Piece> pieces_;        // empty: text_ is the whole old content
  std::vector<std::size_t> starts_;  // where each piece begins in joined_
  // The even text positions, halved, in suffix order.
  PackedArray sa_;
  std::size_t At(std::size_t i) const { return std::size_t{sa_.Get(i)} * 2; }
  // Where in sa_ the suffixes beginning with each pair of bytes start (65537 entries): a search
  // starts from its target's first two bytes.
  std::vector<std::uint32_t> first2_;
};

}  // namespace velmora::codec
