// The configuration block's parse and the values the rest of the updater reads after it.
#include "config/config.h"

#include <cstring>

#include "config/block_parse.h"
#include "config/names.h"

using velmora::ConfigSlot;

std::uint32_t BackgroundColourRef = kDefaultBackgroundColour;
int BackgroundHatch = kDefaultHatch;
std::uint32_t FileBarColourRef = kDefaultBarColour;
std::uint32_t OverallBarColourRef = kDefaultBarColour;
int OptionValue[kOptionCount] = {};

namespace {
// Pointers into the installed block's own memory, so that block must outlive them; null until one
// is accepted.
std::array<const char*, velmora::kSlotCount> g_slots{};

char* Text(ParsedBlock* p, ConfigSlot slot) {
  return p->slots[static_cast<int>(slot)];
}

// Changes ASCII letters only; accented bytes keep their value whatever the code page.
void FoldAscii(char* text, bool upper) {
  for (; *text; ++text) {
    if (upper && *text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    if (!upper && *text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}
}  // namespace

// Parse a block only once: a second pass would convert ANSI text again and take the NULs put into
// the filters for slot ends. After a false return, `area` and `out` may already be partly changed.
bool ParseBlockInPlace(std::span<char> area, const BlockServices& services, ParsedBlock* out) {
  if (area.size() > velmora::kBlockAreaSize) area = area.first(velmora::kBlockAreaSize);
  auto nul_from = [&](std::size_t from) -> std::size_t {
    for (std::size_t i = from; i < area.size(); ++i)
      if (area[i] == '\0') return i;
    return area.size();
  };
  // The marker text is skipped, not compared.
  std::size_t cursor = nul_from(0);
  if (cursor == area.size()) return false;
  ++cursor;
  for (int slot = 0; slot < velmora::kSlotCount; ++slot) {
    const std::size_t nul = nul_from(cursor);
    if (nul == area.size()) return false;
    // The length leaves out the terminator, and empty texts are not converted.
    if (nul > cursor && services.oem_to_ansi) services.oem_to_ansi(&area[cursor], nul - cursor);
    out->slots[slot] = &area[cursor];
    cursor = nul + 1;
  }
  // The cursor stands one past the last slot's NUL, so the limit covers the marker and every
  // terminator too.
  if (cursor > velmora::kBlockUsedLimit) return false;

  // A negative row means no match and keeps the old hatch. SOLID still takes effect, because its
  // -1 is the row's value, not its index.
  const int hatch = LookupName(kHatchNames, Text(out, ConfigSlot::HatchStyle));
  if (hatch >= 0) out->hatch = kHatchNames[hatch].value;
  ParseColour(Text(out, ConfigSlot::Background), &out->background, services.system_colour);
  ParseColour(Text(out, ConfigSlot::FileBarColour), &out->file_bar, services.system_colour);
  ParseColour(Text(out, ConfigSlot::OverallBarColour), &out->overall_bar, services.system_colour);

  // The open-file dialog wants NUL-separated entries; the text's own NUL closes the list.
  for (ConfigSlot filter : {ConfigSlot::LocateFilter, ConfigSlot::FindFilter}) {
    // The length is taken before the first replacement, which would otherwise end the text early.
    // "All Files&*.*&" becomes "All Files", NUL, "*.*", NUL, and its own NUL follows as the empty
    // last entry.
    char* text = Text(out, filter);
    for (std::size_t i = 0, n = std::strlen(text); i < n; ++i)
      if (text[i] == '&') text[i] = '\0';
  }
  // The letters in kOptionLetters are lower case and are searched for by exact match, here and
  // when the engine's switches are built.
  FoldAscii(Text(out, ConfigSlot::OptionsOn), false);
  FoldAscii(Text(out, ConfigSlot::OptionsChangeable), false);
  FoldAscii(Text(out, ConfigSlot::OptionsNotPassed), false);
  const char* on = Text(out, ConfigSlot::OptionsOn);
  // A listed letter flips the option's resting value. With "iu", i and u become 1, the inverted t
  // stays 1 and the rest are 0; adding t would make it 0.
  for (int i = 0; i < kOptionCount; ++i)
    out->option_value[i] =
        std::strchr(on, kOptionLetters[i]) ? 1 - OptionInverted[i] : OptionInverted[i];
  // Later tests compare the first letter with capitals such as 'I', 'W' and 'D'.
  FoldAscii(Text(out, ConfigSlot::RebootMode), true);
  return true;
}

// Works on a local copy seeded with the current values, so a rejected block leaves the globals
// alone and an unrecognised colour or hatch keeps its present value.
bool InstallConfigBlock(std::span<char> area, const BlockServices& services) {
  ParsedBlock parsed;
  parsed.background = BackgroundColourRef;
  parsed.hatch = BackgroundHatch;
  parsed.file_bar = FileBarColourRef;
  parsed.overall_bar = OverallBarColourRef;
  if (!ParseBlockInPlace(area, services, &parsed)) return false;
  for (int i = 0; i < velmora::kSlotCount; ++i) g_slots[i] = parsed.slots[i];
  BackgroundColourRef = parsed.background;
  BackgroundHatch = parsed.hatch;
  FileBarColourRef = parsed.file_bar;
  OverallBarColourRef = parsed.overall_bar;
  for (int i = 0; i < kOptionCount; ++i) OptionValue[i] = parsed.option_value[i];
  return true;
}

const char* Slot(ConfigSlot slot) {
  const char* text = g_slots[static_cast<int>(slot)];
  return text ? text : "";
}
