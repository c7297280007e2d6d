// The file version number that decides whether the installed engine copy is refreshed: major times
// 100 plus minor, each read as a signed 16-bit word; build and release numbers play no part.
#pragma once

#include <cstdint>

// `file_version_ms`: the most significant 32 bits of the fixed file version.
std::int32_t VersionNumberOf(std::uint32_t file_version_ms);

// The loader never downgrades: only a carried library with the higher number replaces the copy.
inline bool InstalledCopyIsOlder(std::int32_t installed, std::int32_t carried) {
  return installed < carried;
}
