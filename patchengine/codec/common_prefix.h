// How many bytes two ranges share from their start: both of the encoder's match searches (old
// content, earlier new content) spend most of their time here, so it compares eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::codec {

// The length of the common prefix of a[0, n) and b[0, n), given that the first `from` agree.
inline std::size_t CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                                std::size_t n) {
  std::size_t i = from;
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace velmora::codec
