// Safe expansion of the ConfirmDialog's format text.
#include "ui/confirm_text.h"

#include <algorithm>
#include <optional>

namespace velmora::ui {
namespace {

struct StringConversion {
  std::size_t length = 0;  // characters of the format it takes, "%" and "s" included
  bool left = false;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
};

// Digits from `at` on, saturating at the field limit; advances `at` past them.
std::size_t ReadCount(std::string_view text, std::size_t& at) {
  std::size_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = std::min(kConfirmFieldLimit, value * 10 + static_cast<std::size_t>(text[at] - '0'));
  return value;
}

// The string conversion that starts with the "%" at text[0], if it is one.
std::optional<StringConversion> ReadStringConversion(std::string_view text) {
  StringConversion c;
  std::size_t at = 1;
  if (at < text.size() && text[at] == '-') {
    c.left = true;
    ++at;
  }
  if (at < text.size() && text[at] == '0') ++at;  // blanks all the same for a string
  c.width = ReadCount(text, at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    c.precision = ReadCount(text, at);  // "." alone is a precision of 0
  }
  if (at < text.size() && (text[at] == 'h' || text[at] == 'l')) ++at;
  if (at >= text.size() || text[at] != 's') return std::nullopt;
  c.length = at + 1;
  return c;
}

}  // namespace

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
  auto pad = [&](std::size_t count) {
    for (; count > 0 && n < room; --count) out[n++] = ' ';
  };
  format = format.substr(0, format.find('\0'));
  directory = directory.substr(0, directory.find('\0'));
  bool directory_used = false;
  for (std::size_t i = 0; i < format.size() && n < room; ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        put("%");
        ++i;
        continue;
      }
      const auto conversion =
          directory_used ? std::nullopt : ReadStringConversion(format.substr(i));
      if (conversion) {
        const std::string_view shown =
            directory.substr(0, conversion->precision.value_or(directory.size()));
        const std::size_t fill =
            conversion->width > shown.size() ? conversion->width - shown.size() : 0;
        if (!conversion->left) pad(fill);
        put(shown);
        if (conversion->left) pad(fill);
        directory_used = true;
        i += conversion->length - 1;
        continue;
      }
    }
    put(format.substr(i, 1));
  }
  out[n] = '\0';
}

}  // namespace velmora::ui
