// The configuration block's file format as fillers read and write it.
// GCC 12 reports a false -Wrestrict inside std::string assignment at -O3 (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include "core/config_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/marker.h"

namespace {
using velmora::SlotTexts;

// The 0xEE fill lets the tests tell bytes that were cleared from bytes that were never touched,
// and the 16 extra bytes lie behind the block area to show a write that runs too far. The byte at
// index 4 is the last of the 5 that are counted ahead of the texts.
std::vector<std::uint8_t> AreaWithMarker() {
  std::vector<std::uint8_t> area(velmora::kBlockAreaSize + 16, 0xEE);
  const auto m = velmora::MarkerBytes();
  std::copy(m.begin(), m.end(), area.begin());
  area[4] = 0;
  return area;
}

TEST(ConfigBlock, WrittenTextsReadBackAndTheAreaBehindIsCleared) {
  auto area = AreaWithMarker();
  SlotTexts texts;
  texts[0] = "Hidden";
  texts[16] = "#don\x92t";
  texts[30] = "x";
  std::string err;
  ASSERT_TRUE(velmora::WriteConfigBlock(area, texts, &err)) << err;
  SlotTexts back;
  ASSERT_TRUE(velmora::ReadConfigBlock(area, &back, &err)) << err;
  EXPECT_EQ(back, texts);
  const std::size_t used = velmora::BlockBytesUsed(texts);
  // 5 leading bytes, one NUL for each of the 31 slots, empty ones included, then the text lengths
  // 6, 6 and 1: 49 in all. The \x92 counts as a single byte.
  EXPECT_EQ(used, 5u + 31u + 6u + 6u + 1u);
  for (std::size_t i = used; i < velmora::kBlockAreaSize; ++i) ASSERT_EQ(area[i], 0) << i;
  // Data behind the area is not touched.
  EXPECT_EQ(area[velmora::kBlockAreaSize], 0xEE);
}

TEST(ConfigBlock, LimitIs2054BytesInclusive) {
  auto area = AreaWithMarker();
  SlotTexts texts;
  // 5 + 31 NULs = 36; one text of 2018 bytes makes 2054.
  texts[12] = std::string(2018, 'a');
  std::string err;
  EXPECT_EQ(velmora::BlockBytesUsed(texts), 2054u);
  EXPECT_TRUE(velmora::WriteConfigBlock(area, texts, &err)) << err;
  texts[12] = std::string(2019, 'a');
  // Copied after the successful write, so it holds the 2018-byte text. The refused write needs
  // 2055 bytes, one too many, and must leave this earlier block whole.
  const auto before = area;
  EXPECT_FALSE(velmora::WriteConfigBlock(area, texts, &err));
  EXPECT_NE(err.find("1 more"), std::string::npos) << err;
  EXPECT_EQ(area, before);
}

TEST(ConfigBlock, RejectsNulInsideAText) {
  auto area = AreaWithMarker();
  SlotTexts texts;
  // The explicit length 3 keeps the NUL; built from the bare literal, the string would end at "a"
  // and the write would have nothing to refuse.
  texts[3] = std::string("a\0b", 3);
  std::string err;
  EXPECT_FALSE(velmora::WriteConfigBlock(area, texts, &err));
  EXPECT_NE(err.find("IntroCaption"), std::string::npos) << err;
}

TEST(ConfigBlock, ReadFailsWhenATextRunsPastTheArea) {
  // No NUL follows index 4, so the first text has no end inside the area.
  std::vector<std::uint8_t> area(velmora::kBlockAreaSize, 'z');
  area[4] = 0;
  SlotTexts texts;
  std::string err;
  EXPECT_FALSE(velmora::ReadConfigBlock(area, &texts, &err));
  EXPECT_FALSE(velmora::ReadConfigBlock(std::span(area).first(100), &texts, &err));
}

TEST(ConfigBlock, FindsFirstMarkerAndCountsAll) {
  const auto m = velmora::MarkerBytes();
  std::vector<std::uint8_t> file(50, 'x');
  std::copy(m.begin(), m.end(), file.begin() + 10);
  std::copy(m.begin(), m.end(), file.begin() + 30);
  EXPECT_EQ(velmora::FindConfigBlock(file), 10u);
  EXPECT_EQ(velmora::CountMarkers(file), 2u);
  std::vector<std::uint8_t> none(50, 'x');
  // A missing marker gives an empty optional, which stays distinct from a marker at offset 0.
  EXPECT_FALSE(velmora::FindConfigBlock(none).has_value());
  EXPECT_EQ(velmora::CountMarkers(none), 0u);
}

}  // namespace
