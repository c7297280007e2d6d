// A made delta is decoded once more before it goes into an update: a fault in the encoder must
// stop the vendor's build, not reach every end user as an update that fails on their machines.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace patchbuild {

// True when `delta` rebuilds exactly `expected` from `old_data`; otherwise false with *why. The
// rebuild is streamed and compared as it comes, so it needs no copy of the new content.
bool DeltaRebuilds(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                   std::span<const std::uint8_t> expected, std::string* why);

}  // namespace patchbuild
