// The pieces of the encoder that its files share: the instruction list the matcher produces and
// the two body writers (codec 1 range coded, codec 2 blocks) that turn it into bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::codec {

// Copy `copy` bytes from old at alignment `off` (old position minus new position), differences
// included, then `lit` bytes that have no match.
struct Instruction {
  std::int64_t off;
  std::uint64_t copy;
  std::uint64_t lit;
};

// A codec 2 body for the instructions; every instruction must lie inside old and new.
void EncodeBlockBody(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
                     const std::vector<Instruction>& ins, std::vector<std::uint8_t>* body);

}  // namespace velmora::codec
