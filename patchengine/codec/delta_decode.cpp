// Applying a delta: header checks, then the codec named by its id.
#include "patchengine/codec/delta_decode.h"

#include <cstring>

#include "patchengine/codec/delta_format.h"

namespace velmora::codec {

bool DeltaOutputSize(std::span<const std::uint8_t> delta, std::uint64_t* size, std::string* err) {
  DeltaHeader h;
  if (!ParseHeader(delta, &h, err)) return false;
  *size = h.new_size;
  return true;
}

bool ApplyDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                std::span<std::uint8_t> out, std::string* err) {
  DeltaHeader h;
  if (!ParseHeader(delta, &h, err)) return false;
  if (out.size() != h.new_size) {
    if (err) *err = "output buffer does not have the size the delta produces";
    return false;
  }
  if (old_data.size() != h.old_size) {
    if (err) {
      *err = "old content has " + std::to_string(old_data.size()) + " bytes, the delta expects " +
             std::to_string(h.old_size);
    }
    return false;
  }
  const auto body = delta.subspan(h.body_offset);
  switch (h.codec) {
    case CodecId::kStored:
      if (body.size() != h.new_size) {
        if (err) *err = "stored delta body has the wrong length";
        return false;
      }
      if (!body.empty()) std::memcpy(out.data(), body.data(), body.size());
      break;
    case CodecId::kRange:
      if (err) *err = "range codec not built yet";
      return false;
  }
  if (Crc32(out) != h.new_crc) {
    if (err) *err = "delta is corrupt: rebuilt content fails its checksum";
    return false;
  }
  return true;
}

}  // namespace velmora::codec
