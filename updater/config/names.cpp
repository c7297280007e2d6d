// Name lookup and colour parsing for the configuration's look slots.
#include "config/names.h"

namespace {
char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Matches by prefix, so "Greenish" finds GREEN, while a text shorter than the name never matches.
// The walk must stop at the empty end row, since an empty name would begin every text.
int LookupName(std::span<const NameRow> table, std::string_view text) {
  for (std::size_t row = 0; row < table.size() && !table[row].name.empty(); ++row) {
    const std::string_view name = table[row].name;
    if (name.size() > text.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < name.size() && match; ++i)
      match = FoldCase(name[i]) == FoldCase(text[i]);
    if (match) return static_cast<int>(row);
  }
  return -1;
}

void ParseColour(std::string_view text, std::uint32_t* colour,
                 const std::function<std::uint32_t()>& system_colour) {
  if (!colour) return;
  const int row = LookupName(kColourNames, text);
  if (row >= 0) {
    // In the colour table -1 is no colour but the mark of SYSTEM, asked for at parse time.
    const std::int32_t value = kColourNames[row].value;
    *colour = value == -1 ? system_colour() : static_cast<std::uint32_t>(value);
    return;
  }
  // Six digits at most, so the top byte stays zero: "0x0000FF" gives 255, pure red in COLORREF
  // order. Digits are read up to the first character that is not hexadecimal.
  if (text.size() == 8 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < text.size() && HexDigit(text[i]) >= 0; ++i)
      value = value << 4 | static_cast<std::uint32_t>(HexDigit(text[i]));
    *colour = value;
  }
}
