// What the reader and the writer of the patch container share: the constants of the layout and
// the little-endian field helpers. Only patch_format.cpp and patch_write.cpp include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patchengine/core/patch_format.h"

namespace velmora::patch::internal {

constexpr std::uint8_t kMagic[4] = {'V', 'B', 'U', 'P'};
constexpr std::uint16_t kFlagProtected = 1;
constexpr std::uint16_t kFlagMetadata = 2;
constexpr std::uint32_t kKdfPbkdf2Sha256 = 1;
constexpr std::size_t kSaltSize = 16;
constexpr std::uint8_t kEntryHasSource = 0x01;  // entry flags bit 0: a source path follows the path
constexpr std::size_t kEntryFixed = 4 + 8 + 32 + 8 + 32 + 8 + 8;  // without the path and data

inline bool Fail(Error* err, Result code, std::string message) {
  err->code = code;
  err->message = std::move(message);
  return false;
}

inline void Put16(std::vector<std::uint8_t>* o, std::uint16_t v) {
  o->push_back(std::uint8_t(v));
  o->push_back(std::uint8_t(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>* o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o->push_back(std::uint8_t(v >> (8 * i)));
}
inline void Put64(std::vector<std::uint8_t>* o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) o->push_back(std::uint8_t(v >> (8 * i)));
}
inline void PutBytes(std::vector<std::uint8_t>* o, std::span<const std::uint8_t> b) {
  o->insert(o->end(), b.begin(), b.end());
}

inline std::uint16_t Get16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline std::uint64_t Get64(const std::uint8_t* p) {
  return std::uint64_t(Get32(p)) | std::uint64_t(Get32(p + 4)) << 32;
}

constexpr std::size_t kMetadataFixed = 6;
constexpr std::uint16_t kMetaLine1 = 1, kMetaLine2 = 2;

inline bool ValidTitleLine(std::span<const std::uint8_t> line) {
  if (line.size() > kMaxTitleLineBytes) return false;
  return std::none_of(line.begin(), line.end(),
                      [](std::uint8_t c) { return c < 0x20 || c == 0x7F; });
}

// The checks every entry passes, whether it is written or read.
bool CheckEntry(const Entry& e, Error* err);

}  // namespace velmora::patch::internal
