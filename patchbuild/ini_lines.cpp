// See ini_lines.h.
#include "patchbuild/ini_lines.h"

#include <cstring>

namespace patchbuild {

// Copies the next line, with its newline, out of the text and moves the position past it; null
// means the end or a line too long, which too_long tells apart.
char* ReadIniLine(char* buf, int size, void* stream) {
  auto* st = static_cast<IniLines*>(stream);
  if (st->pos >= st->text.size() || st->too_long) return nullptr;
  const std::size_t nl = st->text.find('\n', st->pos);
  const std::size_t end = nl == std::string_view::npos ? st->text.size() : nl + 1;
  const std::size_t len = end - st->pos;
  ++st->line;
  // The extra byte is for the ending NUL.
  if (len + 1 > static_cast<std::size_t>(size)) {
    st->too_long = true;
    return nullptr;
  }
  std::memcpy(buf, st->text.data() + st->pos, len);
  buf[len] = '\0';
  st->line_continues = len > 0 && (buf[0] == ' ' || buf[0] == '\t');
  st->pos = end;
  return buf;
}

}  // namespace patchbuild
