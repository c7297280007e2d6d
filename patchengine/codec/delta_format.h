// The header every delta starts with, shared by the encoder and the decoder:
//   byte 0      codec id (CodecId)
//   byte 1      codec version (kFormatVersion)
//   varint      size of the new content   (7 bits a byte, low bits first, at most 10 bytes)
//   varint      size of the old content it was made against
//   4 bytes     CRC-32 of the new content, little-endian
// then the codec's body. The old size and the CRC let a delta refuse the wrong old file and notice
// a body that decodes to something else, independent of the hashes the patch container checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patchengine/codec/delta_decode.h"

namespace velmora::codec {

inline constexpr std::uint8_t kFormatVersion = 1;

struct DeltaHeader {
  CodecId codec = CodecId::kStored;
  std::uint8_t version = kFormatVersion;
  std::uint64_t new_size = 0;
  std::uint64_t old_size = 0;
  std::uint32_t new_crc = 0;
  std::size_t body_offset = 0;  // where the body starts in the delta (set by ParseHeader)
};

bool ParseHeader(std::span<const std::uint8_t> delta, DeltaHeader* header, std::string* err);
void AppendHeader(const DeltaHeader& header, std::vector<std::uint8_t>* out);

// Appends `v` seven bits a byte, low first, the high bit set on every byte but the last: the form
// of the header's sizes and of a block's lengths.
void WriteVarint(std::uint64_t v, std::vector<std::uint8_t>* out);
// Reads such a number at *pos and moves *pos past it; false if it is cut off or longer than 64
// bits. Inline: a token form's records are read with it once per token.
inline bool ReadVarint(std::span<const std::uint8_t> in, std::size_t* pos, std::uint64_t* value) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= in.size()) return false;
    const std::uint8_t b = in[(*pos)++];
    // The tenth byte may only carry the one remaining bit.
    if (shift == 63 && (b & 0x7e) != 0) return false;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  return false;
}

std::uint32_t Crc32(std::span<const std::uint8_t> data);
// The CRC-32 of what `crc` was the CRC of, followed by `data` (so a large content can be checked
// in pieces).
std::uint32_t Crc32Extend(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace velmora::codec
