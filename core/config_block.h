// Reading and writing the configuration block in an executable's bytes: what a filler (the build
// tool, the tests) does to a copy of the template. The updater's own parse of its block at run time
// lives with the updater; this is the file-format side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/config_slots.h"

namespace velmora {

using SlotTexts = std::array<std::string, kSlotCount>;

// Offset of the first occurrence of the marker in `file`, or nothing.
std::optional<std::size_t> FindConfigBlock(std::span<const std::uint8_t> file);

// Number of times the marker occurs in `bytes` (overlaps counted).
std::size_t CountMarkers(std::span<const std::uint8_t> bytes);

// Reads the 31 texts (raw bytes, OEM code page) of the block that starts at `area[0]`. Fails when
// the area is shorter than the block or a text's NUL does not lie within it.
bool ReadConfigBlock(std::span<const std::uint8_t> area, SlotTexts* texts, std::string* err);

// Bytes that marker, NULs and texts take together.
std::size_t BlockBytesUsed(const SlotTexts& texts);

// Writes the texts behind the marker already in `area` (which is kept as it is) and clears the rest
// of the 2056-byte area. Fails, leaving `area` untouched, when the texts need more than 2054 bytes
// or one of them holds a NUL.
bool WriteConfigBlock(std::span<std::uint8_t> area, const SlotTexts& texts, std::string* err);

}  // namespace velmora
