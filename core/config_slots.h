// The configuration block's layout: the names and order of its 31 texts and the sizes that the
// updater, the build tool and the tests all have to agree on. Shared so that none of them keeps a
// copy of the table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora {

enum class ConfigSlot : int {
  Background = 0,
  HatchStyle,
  WindowTitle,
  IntroCaption,
  FinalCaption,
  LocateTitle,
  LocateHelpCaption,
  ConfirmTitle,
  ConfirmText,
  StatusTitle,
  LocateFileName,
  IntroText,
  FinalText,
  LocateHelpText,
  NoLocate,
  OptionsOn,
  OptionsChangeable,
  OptionsNotPassed,
  ExtraSwitchR,
  LocateFilter,
  FindFilter,
  DriveSearch,
  RebootMode,
  ErrorFileName,
  ErrorFileDir,
  BackdropX,
  BackdropY,
  RefreshInstalledEngine,
  FileBarColour,
  OverallBarColour,
  NoDelayCopy,
};

inline constexpr int kSlotCount = 31;
// The area reserved for the block, counted from the marker's first byte.
inline constexpr std::size_t kBlockAreaSize = 2056;
// Marker, its NUL and the 31 texts with their NULs may take at most this many bytes.
inline constexpr std::size_t kBlockUsedLimit = 2054;
inline constexpr std::size_t kMarkerSize = 4;

inline constexpr std::array<std::string_view, kSlotCount> kSlotNames = {
    "Background",        "HatchStyle",       "WindowTitle",       "IntroCaption",
    "FinalCaption",      "LocateTitle",      "LocateHelpCaption", "ConfirmTitle",
    "ConfirmText",       "StatusTitle",      "LocateFileName",    "IntroText",
    "FinalText",         "LocateHelpText",   "NoLocate",          "OptionsOn",
    "OptionsChangeable", "OptionsNotPassed", "ExtraSwitchR",      "LocateFilter",
    "FindFilter",        "DriveSearch",      "RebootMode",        "ErrorFileName",
    "ErrorFileDir",      "BackdropX",        "BackdropY",         "RefreshInstalledEngine",
    "FileBarColour",     "OverallBarColour", "NoDelayCopy",
};

// Index of a slot name (exact, case-sensitive), or -1.
inline int SlotIndex(std::string_view name) {
  for (int i = 0; i < kSlotCount; ++i)
    if (kSlotNames[i] == name) return i;
  return -1;
}

}  // namespace velmora
