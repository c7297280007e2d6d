// Safe expansion of the ConfirmDialog's format text.
#include "ui/confirm_text.h"

namespace velmora::ui {

void FormatConfirmText(std::string_view format, std::string_view directory, std::span<char> out) {
  if (out.empty()) return;
  const std::size_t room = out.size() - 1;
  std::size_t n = 0;
  auto put = [&](std::string_view piece) {
    for (char c : piece) {
      if (n >= room) return;
      out[n++] = c;
    }
  };
  format = format.substr(0, format.find('\0'));
  directory = directory.substr(0, directory.find('\0'));
  bool directory_used = false;
  for (std::size_t i = 0; i < format.size() && n < room; ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char next = format[i + 1];
      if (next == '%') {
        put("%");
        ++i;
        continue;
      }
      if (next == 's' && !directory_used) {
        put(directory);
        directory_used = true;
        ++i;
        continue;
      }
    }
    put(format.substr(i, 1));
  }
  out[n] = '\0';
}

}  // namespace velmora::ui
