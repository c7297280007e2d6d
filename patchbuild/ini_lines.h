// The configuration file's lines as libinih reads them: one at a time from text in memory, with
// the line number, whether a line continues the one before (it starts with a blank or a tab), and
// a line too long for the library's fixed buffer refused instead of split silently.
#pragma once

#include <cstddef>
#include <string_view>

namespace patchbuild {

struct IniLines {
  std::string_view text;
  std::size_t pos = 0;
  int line = 0;
  bool line_continues = false;  // the current line began with a blank or tab
  bool too_long = false;
};

// libinih's reader callback; `stream` is an IniLines.
char* ReadIniLine(char* buf, int size, void* stream);

}  // namespace patchbuild
