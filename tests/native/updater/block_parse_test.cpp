// The start-up parse of the configuration block: limits, code page conversion in place, the
// derived colours, hatch and option values, and the in-place rewrites of four slots.
#include "config/block_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/template_block.h"
#include "core/config_block.h"

using velmora::ConfigSlot;

namespace {

// A 2056-byte area holding `texts` behind a marker text.
std::vector<char> Area(const velmora::SlotTexts& texts) {
  std::vector<char> area(velmora::kBlockAreaSize, '\0');
  std::string marker = "MARK";  // the parse skips the marker without comparing it
  std::copy(marker.begin(), marker.end(), area.begin());
  // Texts begin at offset 5, behind the four marker letters and a NUL left over from the zero
  // fill.
  std::size_t pos = 5;
  for (const auto& t : texts) {
    std::copy(t.begin(), t.end(), area.begin() + static_cast<std::ptrdiff_t>(pos));
    // The byte stepped over is still zero and serves as the text's terminator, so an empty text
    // takes up one byte.
    pos += t.size() + 1;
  }
  return area;
}

velmora::SlotTexts TemplateTexts() {
  velmora::SlotTexts texts;
  for (int i = 0; i < velmora::kSlotCount; ++i) texts[i] = std::string(kTemplateTexts[i]);
  return texts;
}

BlockServices Services(std::uint32_t system_colour = 0x00ABCDEF) {
  BlockServices s;
  // Stands in for the OEM code page: 0x82 becomes 0xE9 as it does between 437 and 1252.
  s.oem_to_ansi = [](char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(text[i]) == 0x82) text[i] = static_cast<char>(0xE9);
  };
  // Captured by value, so the callback stays valid after this function returns and a test can
  // choose the colour that "System" yields.
  s.system_colour = [system_colour] { return system_colour; };
  return s;
}

std::string SlotText(const ParsedBlock& p, ConfigSlot slot) {
  return p.slots[static_cast<int>(slot)];
}

TEST(BlockParse, TemplateBlockParsesToItsDefaults) {
  auto area = MakeTemplateBlock("MARK");
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(), &p));
  EXPECT_EQ(SlotText(p, ConfigSlot::Background), "Hidden");
  EXPECT_EQ(SlotText(p, ConfigSlot::NoDelayCopy), "");
  EXPECT_EQ(SlotText(p, ConfigSlot::OptionsChangeable), "#don\x92t");
  EXPECT_EQ(p.hatch, 5);
  EXPECT_EQ(p.background, 0x00FF0000u);  // "Hidden" is no colour
  EXPECT_EQ(p.file_bar, 0x0019A019u);
  EXPECT_EQ(p.overall_bar, 0x0019A019u);
  // OptionsOn "iu": i and u on, t (inverted) at 1 too, the rest 0.
  EXPECT_EQ(p.option_value, (std::array<int, 9>{0, 0, 0, 1, 0, 0, 1, 1, 0}));
  // The filter's "&" became NULs, giving a double-NUL-ended list.
  const char* filter = p.slots[static_cast<int>(ConfigSlot::LocateFilter)];
  EXPECT_EQ(std::string(filter), "All Files");
  // "All Files" has nine characters and its NUL sits at 9, so the pattern starts at 10. It fills
  // 10 to 12, the NUL at 13 ends it and the one at 14 ends the list.
  EXPECT_EQ(std::string(filter + 10), "*.*");
  EXPECT_EQ(filter[14], '\0');
}

TEST(BlockParse, TemplateBlockMatchesTheFileFormat) {
  // The compiled-in template is exactly what a filler writes for the default texts.
  const auto area = MakeTemplateBlock("MARK");
  std::vector<std::uint8_t> bytes(area.begin(), area.end());
  velmora::SlotTexts texts;
  std::string err;
  ASSERT_TRUE(velmora::ReadConfigBlock(bytes, &texts, &err)) << err;
  EXPECT_EQ(texts, TemplateTexts());
  std::vector<std::uint8_t> written(velmora::kBlockAreaSize, 0);
  // The writer gets the marker and its NUL and otherwise zeros. The comparison of the whole area
  // below therefore covers the texts, their terminators and the zero tail.
  std::copy_n(bytes.begin(), 5, written.begin());
  ASSERT_TRUE(velmora::WriteConfigBlock(written, texts, &err)) << err;
  EXPECT_EQ(written, bytes);
}

TEST(BlockParse, AllEmptyTextsKeepDefaults) {
  velmora::SlotTexts texts;
  auto area = Area(texts);
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(), &p));
  for (auto* s : p.slots) EXPECT_STREQ(s, "");
  EXPECT_EQ(p.background, 0x00FF0000u);
  EXPECT_EQ(p.hatch, 5);
  // An empty bar colour leaves the built-in value, which differs from the 0x0019A019 that the
  // template's texts produce.
  EXPECT_EQ(p.file_bar, 0x002020FFu);
  EXPECT_EQ(p.overall_bar, 0x002020FFu);
  // Index 6 belongs to t, whose value is inverted: its letter is missing from the empty OptionsOn,
  // so it is 1 while the others are 0.
  EXPECT_EQ(p.option_value, (std::array<int, 9>{0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(BlockParse, LimitIs2054BytesInclusive) {
  velmora::SlotTexts texts;
  // The 31 counts one NUL per slot, as the other texts are empty. With 2019 letters the total is
  // 2055, which still fits the 2056-byte area, so that rejection tests the limit and not the end
  // of the area.
  texts[12] = std::string(2018, 'a');  // 5 + 31 + 2018 = 2054
  auto area = Area(texts);
  ParsedBlock p;
  EXPECT_TRUE(ParseBlockInPlace(area, Services(), &p));
  texts[12] = std::string(2019, 'a');
  area = Area(texts);
  EXPECT_FALSE(ParseBlockInPlace(area, Services(), &p));
}

TEST(BlockParse, TextRunningPastTheAreaFails) {
  std::vector<char> area(velmora::kBlockAreaSize, 'a');
  // Ends the marker, so the first slot's text starts at 5 and runs to the end of the area without
  // meeting a NUL.
  area[4] = '\0';
  ParsedBlock p;
  EXPECT_FALSE(ParseBlockInPlace(area, Services(), &p));
  // A NUL only behind the area does not count.
  std::vector<char> longer(velmora::kBlockAreaSize + 40, 'a');
  longer[4] = '\0';
  for (std::size_t i = velmora::kBlockAreaSize; i < longer.size(); ++i) longer[i] = '\0';
  EXPECT_FALSE(ParseBlockInPlace(longer, Services(), &p));
}

TEST(BlockParse, ConvertsCodePageInPlaceWithoutChangingLength) {
  velmora::SlotTexts texts;
  texts[2] = "Caf\x82 Update";
  texts[3] = "next";
  auto area = Area(texts);
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(), &p));
  EXPECT_EQ(SlotText(p, ConfigSlot::WindowTitle), "Caf\xE9 Update");
  // Slot 3 lies behind the converted text; it would come out shifted or damaged if the conversion
  // changed the number of bytes.
  EXPECT_EQ(SlotText(p, ConfigSlot::IntroCaption), "next");
  // Slots 0 and 1 are empty and take one NUL each, which puts slot 2 at offset 7. Since slots are
  // pointers into the block, area must outlive p and must not be reallocated while p is in use.
  EXPECT_EQ(p.slots[2], area.data() + 5 + 2);  // the slot points into the block itself
}

TEST(BlockParse, FoldsOptionLettersAndRebootMode) {
  auto texts = TemplateTexts();
  // Holds a letter twice in different case and one that is no option; folding must keep both the
  // order and the repeats.
  texts[static_cast<int>(ConfigSlot::OptionsOn)] = "BIXxb";
  texts[static_cast<int>(ConfigSlot::OptionsNotPassed)] = "BCet";
  texts[static_cast<int>(ConfigSlot::OptionsChangeable)] = "D#\x92T";
  texts[static_cast<int>(ConfigSlot::RebootMode)] = "warn\x82";
  auto area = Area(texts);
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(), &p));
  EXPECT_EQ(SlotText(p, ConfigSlot::OptionsOn), "bixxb");
  EXPECT_EQ(SlotText(p, ConfigSlot::OptionsNotPassed), "bcet");
  // Only ASCII letters are folded: the converted 0xE9 and 0x92 stay.
  EXPECT_EQ(SlotText(p, ConfigSlot::OptionsChangeable), "d#\x92t");
  // The reboot mode is folded to upper case, the opposite of the option slots, and here too the
  // converted byte above 0x7F is left alone.
  EXPECT_EQ(SlotText(p, ConfigSlot::RebootMode), "WARN\xE9");
  // The values follow the letters b, c, e, i, p, s, t, u, m. "bixxb" sets b at 0 and i at 3, x
  // sets nothing, and the absent t leaves 1 at index 6.
  EXPECT_EQ(p.option_value, (std::array<int, 9>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
}

TEST(BlockParse, OptionsOnTOnlyGivesTZero) {
  auto texts = TemplateTexts();
  texts[static_cast<int>(ConfigSlot::OptionsOn)] = "t";
  auto area = Area(texts);
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(), &p));
  // Naming t turns its inverted value to 0, and this text replaces the template's "iu", so i and u
  // are 0 as well.
  EXPECT_EQ(p.option_value, (std::array<int, 9>{}));
}

TEST(BlockParse, FilterWithTwoPairsGivesBothInOrder) {
  auto texts = TemplateTexts();
  texts[static_cast<int>(ConfigSlot::FindFilter)] = "Programs&*.exe&All&*.*&";
  auto area = Area(texts);
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(), &p));
  const char* f = p.slots[static_cast<int>(ConfigSlot::FindFilter)];
  std::vector<std::string> entries;
  // Steps over one text and its NUL at a time and stops at an empty text. The trailing "&"
  // supplies that end: it becomes a NUL directly before the slot's own terminator.
  for (; *f; f += std::strlen(f) + 1) entries.emplace_back(f);
  EXPECT_EQ(entries, (std::vector<std::string>{"Programs", "*.exe", "All", "*.*"}));
}

TEST(BlockParse, DerivedColoursAndHatchFromTexts) {
  auto texts = TemplateTexts();
  texts[static_cast<int>(ConfigSlot::Background)] = "System";
  texts[static_cast<int>(ConfigSlot::HatchStyle)] = "CrossHatch";
  texts[static_cast<int>(ConfigSlot::FileBarColour)] = "";
  // The hex digits are taken in the order written, without swapping bytes, so this gives
  // 0x000000FF.
  texts[static_cast<int>(ConfigSlot::OverallBarColour)] = "0x0000FF";
  auto area = Area(texts);
  ParsedBlock p;
  ASSERT_TRUE(ParseBlockInPlace(area, Services(0x00123456), &p));
  EXPECT_EQ(p.background, 0x00123456u);
  EXPECT_EQ(p.hatch, 4);
  EXPECT_EQ(p.file_bar, 0x002020FFu);  // empty keeps red, not green
  EXPECT_EQ(p.overall_bar, 0x000000FFu);
}

TEST(BlockParse, InstallMakesSlotsReadableAndKeepsColoursOnRejection) {
  auto texts = TemplateTexts();
  texts[static_cast<int>(ConfigSlot::WindowTitle)] = "Mine";
  texts[static_cast<int>(ConfigSlot::Background)] = "blue";
  auto area = Area(texts);
  // The installed slots are read again after the second call, so area has to stay alive until the
  // end of the test.
  ASSERT_TRUE(InstallConfigBlock(area, Services()));
  EXPECT_STREQ(Slot(ConfigSlot::WindowTitle), "Mine");
  EXPECT_EQ(BackgroundColourRef, 0x00FF1919u);
  // Index 3 is i, switched on by the "iu" that the template texts carry in OptionsOn.
  EXPECT_EQ(OptionValue[3], 1);
  texts[12] = std::string(2100, 'a');
  std::vector<char> big(velmora::kBlockAreaSize, 'a');
  // Leaves one unterminated text behind the marker, which the parse refuses.
  big[4] = '\0';
  EXPECT_FALSE(InstallConfigBlock(big, Services()));
  // A rejected block must not replace the slots of the one installed before it.
  EXPECT_STREQ(Slot(ConfigSlot::WindowTitle), "Mine");
}

}  // namespace
