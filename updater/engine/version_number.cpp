// File version number arithmetic.
#include "engine/version_number.h"

std::int32_t VersionNumberOf(std::uint32_t file_version_ms) {
  const auto major = static_cast<std::int16_t>(file_version_ms >> 16);
  // The sign matters: 0x00050001 gives 501, but 0x0005FFFF has minor -1 and gives 499.
  const auto minor = static_cast<std::int16_t>(file_version_ms & 0xFFFF);
  return std::int32_t{major} * 100 + minor;
}
