// The 8-byte trailer behind the patch data of a patch executable: the 32-bit little-endian offset
// at which the data begins, then the marker. The trailer normally ends the file; a patch executable
// that was signed afterwards carries the signature's certificate table behind it (with up to seven
// bytes of alignment padding in between), so the trailer is looked for in front of that table too.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

inline constexpr std::size_t kTrailerSize = 8;

std::vector<std::uint8_t> MakeTrailer(std::uint32_t data_offset);

// Where the patch data lies: [data_begin, data_end), data_end being the trailer's offset.
struct PatchDataSpan {
  std::uint64_t data_begin = 0;
  std::uint64_t data_end = 0;
};

// Reads `out.size()` bytes at `offset`; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

bool FindPatchData(std::uint64_t file_size, const ReadAt& read, PatchDataSpan* span,
                   std::string* err);

// Convenience form over bytes in memory.
bool FindPatchData(std::span<const std::uint8_t> file, PatchDataSpan* span, std::string* err);

}  // namespace velmora
