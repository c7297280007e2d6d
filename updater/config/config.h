// The updater's view of its configuration block after the start-up parse: slot texts (ANSI, in the
// block's own memory), the derived colours and hatch, and the engine option values.
#pragma once

#include <cstdint>

#include "core/config_slots.h"

// Parses the block in place once at start; false when it is rejected.
bool ParseConfigBlock();

// The slot's text; never null (an empty text for an empty slot).
const char* Slot(velmora::ConfigSlot slot);
inline bool SlotOn(velmora::ConfigSlot slot) {
  return Slot(slot)[0] != '\0';
}

// COLORREF values (0x00BBGGRR) and the hatch style (-1 for solid).
extern std::uint32_t BackgroundColourRef;
extern int BackgroundHatch;
extern std::uint32_t FileBarColourRef;
extern std::uint32_t OverallBarColourRef;

inline constexpr int kOptionCount = 9;
inline constexpr char kOptionLetters[] = "bceipstum";
inline constexpr int OptionInverted[kOptionCount] = {0, 0, 0, 0, 0, 0, 1, 0, 0};
// What the Options dialog's check boxes show, 0 or 1.
extern int OptionValue[kOptionCount];
