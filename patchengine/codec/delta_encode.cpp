// Making a delta.
#include "patchengine/codec/delta_encode.h"

#include "patchengine/codec/delta_format.h"

namespace velmora::codec {

bool MakeDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
               std::vector<std::uint8_t>* delta, std::string* /*err*/, const EncodeOptions&) {
  DeltaHeader h;
  h.codec = CodecId::kStored;
  h.new_size = new_data.size();
  h.old_size = old_data.size();
  h.new_crc = Crc32(new_data);
  delta->clear();
  AppendHeader(h, delta);
  delta->insert(delta->end(), new_data.begin(), new_data.end());
  return true;
}

}  // namespace velmora::codec
