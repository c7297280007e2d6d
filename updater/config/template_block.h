// The template's configuration block as it stands in a freshly built updater: the marker, the 31
// default texts in the OEM code page and NUL bytes up to the area's size. Built at compile time so
// that the block is one initialised 2056-byte object and its marker is written nowhere else.
#pragma once

#include <array>
#include <string_view>

#include "core/config_slots.h"

inline constexpr std::array<std::string_view, velmora::kSlotCount> kTemplateTexts = {
    "Hidden",
    "Diagcross",
    "Velmora Binary Update System",
    "Velmora Binary Update System",
    "Velmora Binary Update System",
    "Locate System to Update",
    "Help on locating update directory",
    "Velmora Binary Update System",
    "OK to perform the update?",
    "Updating system...",
    "file",
    "",
    "",
    "Use this dialog to select any file in the main directory of the system to be updated.",
    "Yes",
    "iu",
    "#don\x92t",
    "bcet",
    "",
    "All Files&*.*&",
    "All Files&*.*&",
    "",
    "W",
    "",
    "0",
    "50",
    "50",
    "",
    "green",
    "green",
    "",
};

// `marker` is the four marker bytes; only the block's own definition passes them.
consteval std::array<char, velmora::kBlockAreaSize> MakeTemplateBlock(std::string_view marker) {
  std::array<char, velmora::kBlockAreaSize> area{};
  std::size_t pos = 0;
  for (char c : marker) area[pos++] = c;
  ++pos;
  for (std::string_view text : kTemplateTexts) {
    for (char c : text) area[pos++] = c;
    ++pos;
  }
  return area;
}
