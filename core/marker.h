// The four-byte marker that starts the configuration block and ends the patch trailer.
//
// The block's marker must occur exactly once in a built updater, the engine library inside its
// resources included, because fillers find the block as the first occurrence. Code that needs the
// marker's value therefore never holds it as a literal (nor as an immediate that a compiler could
// fold it into): it rebuilds the bytes at run time from a shifted copy read through a volatile.
#pragma once

#include <array>
#include <cstdint>

namespace velmora {

inline std::array<std::uint8_t, 4> MarkerBytes() {
  // Each byte stored one higher than the marker's.
  static const volatile std::uint8_t shifted[4] = {'D' + 1, 'K' + 1, 'N' + 1, 'J' + 1};
  std::array<std::uint8_t, 4> m{};
  for (int i = 0; i < 4; ++i) m[i] = static_cast<std::uint8_t>(shifted[i] - 1);
  return m;
}

}  // namespace velmora
