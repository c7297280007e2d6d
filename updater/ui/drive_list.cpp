// Conversion between the drive list and the drive edit's text.
#include "ui/drive_list.h"

namespace velmora::ui {

namespace {
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
std::string_view UpToNul(std::string_view s) {
  return s.substr(0, s.find('\0'));
}
}  // namespace

void DriveListToText(std::string_view list, std::span<char> out) {
  if (out.empty()) return;
  std::size_t n = 0;
  for (char c : UpToNul(list)) {
    if (n + 2 >= out.size()) break;  // keep room for the NUL
    out[n++] = Upper(c);
    out[n++] = ':';
  }
  out[n] = '\0';
}

void DriveListFromText(std::string_view text, std::span<char> out) {
  if (out.empty()) return;
  std::size_t n = 0;
  for (char c : UpToNul(text)) {
    if (!IsAsciiLetter(c)) continue;
    if (n + 1 >= out.size()) break;
    out[n++] = Upper(c);
  }
  out[n] = '\0';
}

}  // namespace velmora::ui
