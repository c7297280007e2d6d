// The drive list of the Options dialog both ways: the letters the engine searches and the text the
// drive edit shows. Sizes are fixed so that the most the edit can hand back always fits.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora::ui {

// The drive edit is read with a 52-byte buffer: at most 51 characters, so at most 51 letters.
inline constexpr std::size_t kDriveEditBufferSize = 52;
// Room for every letter the edit can give, repeats included, and the NUL.
inline constexpr std::size_t kDriveListSize = kDriveEditBufferSize;
// Two characters per letter ("D:") and the NUL.
inline constexpr std::size_t kDriveListTextSize = 2 * (kDriveListSize - 1) + 1;

// "DE" -> "D:E:" into `out`, NUL-terminated; letters that do not fit are left off. `list` is read
// up to its first NUL.
void DriveListToText(std::string_view list, std::span<char> out);

// Keeps the ASCII letters of `text` in order, upper-cased, drops everything else; NUL-terminated in
// `out`, letters beyond its room left off.
void DriveListFromText(std::string_view text, std::span<char> out);

}  // namespace velmora::ui
