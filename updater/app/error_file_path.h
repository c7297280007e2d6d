// Where the error file lies: the rule that turns ErrorFileDir and ErrorFileName into a path.
// Kept free of Windows so it can be tested natively; the caller fetches the directory it names.
#pragma once

#include <span>
#include <string_view>

namespace velmora {

enum class ErrorFileBase { kNameOnly, kWindowsDir, kSystemDir, kTempDir };

// Only the first character of ErrorFileDir counts: "1" Windows, "2" system, "3" temporary
// directory; anything else, an empty text included, the name alone.
ErrorFileBase ErrorFileBaseFor(std::string_view error_file_dir);

// The directory, a backslash and the name (the name alone for kNameOnly) in `out`, NUL-terminated.
// False when the path does not fit: a cut path could name some other file, so none is opened.
bool BuildErrorFilePath(ErrorFileBase base, std::string_view directory, std::string_view name,
                        std::span<char> out);

}  // namespace velmora
