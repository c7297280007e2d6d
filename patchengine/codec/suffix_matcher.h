// The encoder's search for the longest exact match of new content in the old content: a suffix
// array over the old content, or over only the pieces of it that large unchanged blocks did not
// already account for (a large pair then sorts only what changed).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::codec {

class SuffixMatcher {
 public:
  struct Piece {
    std::size_t begin, end;  // old positions
  };

  // Sorts the suffixes of the whole old content.
  bool Build(std::span<const std::uint8_t> old_data, std::string* err);
  // Sorts only `pieces` of it (ascending, not overlapping); matches never cross a piece's end.
  bool Build(std::span<const std::uint8_t> old_data, const std::vector<Piece>& pieces,
             std::string* err);

  // Returns the match length and sets *where to its old position.
  std::size_t Longest(std::span<const std::uint8_t> target, std::size_t* where) const;

 private:
  bool Sort(std::string* err);
  bool Less(std::size_t p, std::span<const std::uint8_t> target) const;
  std::size_t Common(std::size_t p, std::span<const std::uint8_t> target) const;

  std::span<const std::uint8_t> text_;  // what the array sorts: old, or its pieces joined
  std::vector<std::uint8_t> joined_;
  std::vector<Piece> pieces_;        // empty: text_ is the whole old content
  std::vector<std::size_t> starts_;  // where each piece begins in joined_
  std::vector<std::int32_t> sa_;
};

}  // namespace velmora::codec
