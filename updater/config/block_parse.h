// The start-up parse of the configuration block as a function of the block's bytes and of the two
// platform services it needs (OEM to ANSI conversion, the current system colour), so that the rules
// run in native tests; the updater calls it on its own block through ParseConfigBlock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "config/config.h"
#include "core/config_slots.h"

struct BlockServices {
  // Converts `length` bytes at `text` from the OEM to the ANSI code page in place.
  std::function<void(char* text, std::size_t length)> oem_to_ansi;
  // The system colour COLOR_APPWORKSPACE as it is now.
  std::function<std::uint32_t()> system_colour;
};

inline constexpr std::uint32_t kDefaultBackgroundColour = 0x00FF0000;
inline constexpr int kDefaultHatch = 5;
inline constexpr std::uint32_t kDefaultBarColour = 0x002020FF;

struct ParsedBlock {
  std::array<char*, velmora::kSlotCount> slots{};
  std::uint32_t background = kDefaultBackgroundColour;
  int hatch = kDefaultHatch;
  std::uint32_t file_bar = kDefaultBarColour;
  std::uint32_t overall_bar = kDefaultBarColour;
  std::array<int, kOptionCount> option_value{};
};

// Walks the block that starts at `area[0]` (its marker text first), changing its texts in place,
// and fills `out`; the derived values keep what `out` held when their texts give nothing. False
// when a text runs past the area or the texts take more than 2054 bytes.
bool ParseBlockInPlace(std::span<char> area, const BlockServices& services, ParsedBlock* out);

// Parses `area` and, when it is accepted, makes it the block that Slot() and the derived values
// of config.h describe.
bool InstallConfigBlock(std::span<char> area, const BlockServices& services);
