// What the codec's test files share: whether they run in the sanitizer build, which is many times
// slower and skips the largest inputs (they only cost time there), and the byte buffer type.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::codec {

#ifdef VELMORA_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

using Bytes = std::vector<std::uint8_t>;

}  // namespace velmora::codec
