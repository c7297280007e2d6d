// Reading and writing the delta header; kept apart so both halves of the codec agree on it.
#include "patchengine/codec/delta_format.h"

#include <utility>

namespace velmora::codec {

// Converts between a DeltaHeader and its bytes. AppendHeader writes the fields in the order
// ParseHeader reads them, so a change to one needs the same change in the other. ParseHeader sees
// only the delta, so it cannot compare the sizes or CRC with real content.
void WriteVarint(std::uint64_t v, std::vector<std::uint8_t>* out) {
  while (v >= 0x80) {
    // The cast keeps the low eight bits: 300 becomes 0xAC, then 0x02.
    out->push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<std::uint8_t>(v));
}

bool ParseHeader(std::span<const std::uint8_t> delta, DeltaHeader* header, std::string* err) {
  if (delta.size() < 2) {
    if (err) *err = "delta is truncated: no header";
    return false;
  }
  const std::uint8_t id = delta[0];
  if (id != static_cast<std::uint8_t>(CodecId::kStored) &&
      id != static_cast<std::uint8_t>(CodecId::kRange) &&
      id != static_cast<std::uint8_t>(CodecId::kBlock) &&
      id != static_cast<std::uint8_t>(CodecId::kDeflate)) {
    if (err) *err = "delta uses unknown codec id " + std::to_string(id);
    return false;
  }
  // Fields are filled as parsing goes, so a failure after this leaves the header partly set.
  header->codec = static_cast<CodecId>(id);
  header->version = delta[1];
  if (header->version != kFormatVersion) {
    if (err) {
      std::string msg = "delta codec ";
      msg += std::to_string(id);
      msg += " has unsupported version ";
      msg += std::to_string(header->version);
      *err = std::move(msg);
    }
    return false;
  }
  std::size_t pos = 2;
  if (!ReadVarint(delta, &pos, &header->new_size) || !ReadVarint(delta, &pos, &header->old_size)) {
    if (err) *err = "delta header is truncated or malformed";
    return false;
  }
  // ReadVarint never moves pos past the end, so this subtraction cannot wrap.
  if (delta.size() - pos < 4) {
    if (err) *err = "delta header is truncated";
    return false;
  }
  // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  header->new_crc = static_cast<std::uint32_t>(delta[pos]) |
                    static_cast<std::uint32_t>(delta[pos + 1]) << 8 |
                    static_cast<std::uint32_t>(delta[pos + 2]) << 16 |
                    static_cast<std::uint32_t>(delta[pos + 3]) << 24;
  // Equals delta.size() when the body is empty.
  header->body_offset = pos + 4;
  return true;
}

void AppendHeader(const DeltaHeader& header, std::vector<std::uint8_t>* out) {
  out->push_back(static_cast<std::uint8_t>(header.codec));
  out->push_back(header.version);
  WriteVarint(header.new_size, out);
  WriteVarint(header.old_size, out);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(header.new_crc >> (8 * i)));
}

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  // Zero is the CRC of no data, so extending piece by piece from zero gives the same result.
  return Crc32Extend(0, data);
}

}  // namespace velmora::codec
