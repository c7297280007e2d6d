// The drive list and the drive edit's text, both ways, and their bounds.
#include "updater/ui/drive_list.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velmora::ui {
namespace {

// Converts between a drive list such as "DE" and its edit text "D:E:", and checks both directions
// and their limits. Both helpers pass a span of the real buffer size inside a larger array filled
// with '#', so a write just past the span is noticed. They read the result back up to its NUL, so
// the conversions must terminate what they write.
std::string ToText(std::string_view list) {
  std::array<char, kDriveListTextSize + 8> buf;
  buf.fill('#');
  DriveListToText(list, std::span(buf.data(), kDriveListTextSize));
  EXPECT_EQ(buf[kDriveListTextSize], '#') << "wrote past the text buffer";
  return buf.data();
}

std::string FromText(std::string_view text) {
  std::array<char, kDriveListSize + 8> buf;
  buf.fill('#');
  DriveListFromText(text, std::span(buf.data(), kDriveListSize));
  EXPECT_EQ(buf[kDriveListSize], '#') << "wrote past the list buffer";
  return buf.data();
}

TEST(DriveListText, OneLetterAndAColonEach) {
  EXPECT_EQ(ToText(""), "");
  EXPECT_EQ(ToText("DE"), "D:E:");
  EXPECT_EQ(ToText("c"), "C:");
}

TEST(DriveListFromText, KeepsLettersInOrderUpperCased) {
  struct Case {
    // A std::string because one row has a NUL inside: "a\0b" with its length of 3 must end at that
    // NUL and give "A".
    std::string text;
    const char* list;
  } cases[] = {{"D:E:", "DE"}, {"d: e:", "DE"},        {"ed", "ED"},
               {"ee", "EE"},   {"a:, b:; 1 x", "ABX"}, {"", ""},
               {"12:;,.", ""}, {"c\xC4\xE9z", "CZ"},   {std::string("a\0b", 3), "A"}};
  for (const auto& c : cases) EXPECT_EQ(FromText(c.text), c.list) << c.text;
}

TEST(DriveList, RoundTripKeepsTheList) {
  EXPECT_EQ(FromText(ToText("DEX")), "DEX");
}

TEST(DriveList, FiftyOneLettersFitBothWays) {
  // The most the 52-byte edit buffer can hand back.
  std::string typed;
  // The remainder wraps after z, so position 26 is an a again, which the second substr check
  // relies on.
  for (int i = 0; i < 51; ++i) typed += static_cast<char>('a' + i % 26);
  const std::string list = FromText(typed);
  ASSERT_EQ(list.size(), 51u);
  EXPECT_EQ(list.substr(0, 3), "ABC");
  EXPECT_EQ(list.substr(26, 3), "ABC");
  const std::string text = ToText(list);
  // Two characters per letter: 51 * 2 = 102, not counting the NUL.
  EXPECT_EQ(text.size(), 102u);
  EXPECT_EQ(FromText(text), list);
}

TEST(DriveList, LettersBeyondTheRoomAreLeftOff) {
  std::array<char, 4> small;
  DriveListFromText("abcdef", small);
  // Four bytes hold three letters and the NUL.
  EXPECT_STREQ(small.data(), "ABC");
  std::array<char, 6> text;
  DriveListToText("ABCD", text);  // room for two pairs and the NUL
  // Two pairs and the NUL use five of the six bytes; the spare one is not filled with half a pair.
  EXPECT_STREQ(text.data(), "A:B:");
}

}  // namespace
}  // namespace velmora::ui
