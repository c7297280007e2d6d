// Windows takes two file names for one when they differ only in case, and it folds case over the
// whole of Unicode (what an ANSI program names in its code page is converted to Unicode first), not
// just A to Z. The build tool must fold the same way, or it would let "Äpfel.txt" and "äpfel.txt"
// into one update, which then fails on the users' machines.
#pragma once

#include <string>
#include <string_view>

namespace patchbuild {

// A key that is equal for two UTF-8 paths that Windows takes for the same one: every character
// upper-cased as Windows compares names. Bytes that are not UTF-8 stay distinct.
std::u32string FoldCase(std::string_view utf8_path);

// False when the case tables that FoldCase needs are missing on this system.
bool CaseFoldingAvailable();

}  // namespace patchbuild
