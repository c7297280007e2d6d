// The colour and hatch names that the configuration's look slots may hold, and the two rules that
// turn those texts into Windows values. Portable, so that the rules are tested natively; the one
// platform value they need (the current system colour) is passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

struct NameRow {
  std::string_view name;  // empty: the end row
  std::int32_t value;
};

// Search order matters: the first row whose name starts the text wins.
inline constexpr NameRow kColourNames[] = {
    {"BLUE", 0x00FF1919},
    {"RED", 0x002020FF},
    {"GREEN", 0x0019A019},
    {"WHITE", 0x00FFFFFF},
    {"GRAY", 0x00808080},
    {"BLACK", 0x00000000},
    {"MAGENTA", 0x00B414E0},
    {"YELLOW", 0x0064FFFF},
    {"CYAN", 0x00C8C804},
    {"GOLD", 0x0050C8FF},
    {"PEACH", 0x003C8CE0},
    {"SYSTEM", -1},
    {"", 0},
};

// Windows hatch style numbers; -1 is a solid brush.
inline constexpr NameRow kHatchNames[] = {
    {"BDIAGONAL", 3},  {"CROSS", 4},    {"DIAGCROSS", 5}, {"FDIAGONAL", 2},
    {"HORIZONTAL", 0}, {"VERTICAL", 1}, {"SOLID", -1},    {"", 0},
};

// Index of the first row whose name (ASCII letters in any case) begins `text`, or -1.
int LookupName(std::span<const NameRow> table, std::string_view text);

// Sets `*colour` when `text` names a colour or is an eight-character "0x" value; otherwise, or
// when `colour` is null, leaves it alone. `system_colour` gives the current workspace colour.
void ParseColour(std::string_view text, std::uint32_t* colour,
                 const std::function<std::uint32_t()>& system_colour);
