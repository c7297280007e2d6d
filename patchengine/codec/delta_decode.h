// Applying a delta: the part of the codec that travels inside the engine DLL and the native apply.
// It depends on nothing but the standard library and zlib so that it builds for both trees.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora::codec {

// First byte of every delta: which codec wrote it. New codecs take new ids; old ids stay readable.
enum class CodecId : std::uint8_t {
  kStored = 0,  // the new content verbatim, for content that does not shrink
  kRange = 1,   // matched copies from old + difference bytes + literals, range coded
};

// Size of the new content a delta produces (from its header); false if the header is bad.
bool DeltaOutputSize(std::span<const std::uint8_t> delta, std::uint64_t* size, std::string* err);

// Rebuilds new content from old content and a delta into `out` (exactly DeltaOutputSize bytes).
// Every malformed or truncated delta is rejected with an error, never read or written out of
// bounds.
bool ApplyDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                std::span<std::uint8_t> out, std::string* err);

}  // namespace velmora::codec
