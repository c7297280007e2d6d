// Applying a codec 2 body (see docs/delta-codec.md).
#include "patchengine/codec/decode_support.h"

namespace velmora::codec {

bool DecodeBlockBody(OldReader& /*old*/, std::span<const std::uint8_t> /*body*/,
                     const DeltaHeader& /*h*/, NewWriter& /*out*/, Ticker& /*tick*/,
                     std::string* err) {
  if (err) *err = "delta uses unknown codec id 2";
  return false;
}

}  // namespace velmora::codec
