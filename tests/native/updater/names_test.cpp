// Colour and hatch names and the "0x" colour form.
#include "config/names.h"

#include <gtest/gtest.h>

namespace {

// Checks how configuration texts are matched with the colour and hatch tables and turned into
// colour values. A lookup succeeds when the text begins with a table name in any case, and yields
// the row or -1. Colour parsing accepts such a name, a callback's value for "system", or "0x" with
// six characters, and otherwise leaves the caller's variable as it was.
TEST(Names, LookupMatchesPrefixInAnyCaseAndNotShorterTexts) {
  struct Case {
    const char* text;
    int row;
  } colours[] = {{"green", 2}, {"Green", 2},  {"GREENISH", 2}, {"gre", -1},  {"", -1},
                 {"bluE", 0},  {"peach", 10}, {"system", 11},  {"grey", -1}, {" red", -1}};
  for (const auto& c : colours) EXPECT_EQ(LookupName(kColourNames, c.text), c.row) << c.text;
  struct HatchCase {
    const char* text;
    int value;
  } hatches[] = {{"Diagcross", 5}, {"CrossHatch", 4}, {"Solid", -1},   {"horizontal", 0},
                 {"vertical", 1},  {"fdiagonal", 2},  {"bdiagonal", 3}};
  for (const auto& c : hatches) {
    const int row = LookupName(kHatchNames, c.text);
    // A row must be found before its value is read: "Solid" has a row whose value is -1, which is
    // not the -1 of a failed lookup.
    ASSERT_GE(row, 0) << c.text;
    EXPECT_EQ(kHatchNames[row].value, c.value) << c.text;
  }
  EXPECT_EQ(LookupName(kHatchNames, ""), -1);
}

TEST(Names, ParseColourTable) {
  auto system = [] { return std::uint32_t{0x00445566}; };
  struct Case {
    const char* text;
    std::uint32_t expected;
  } cases[] = {
      {"green", 0x0019A019},
      {"GREENISH", 0x0019A019},
      {"gre", 0xDEAD},
      {"0x0000FF", 0x000000FF},
      {"0xFF0000", 0x00FF0000},
      {"0X00ff00", 0x0000FF00},
      {"0x00FF0", 0xDEAD},
      {"00FF0000", 0xDEAD},
      {"0x12zz56", 0x00000012},
      {"0xzzzzzz", 0},
      {"SYSTEM", 0x00445566},
      {"Hidden", 0xDEAD},
      {"", 0xDEAD},
      {"0x0000FF0", 0xDEAD},
  };
  for (const auto& c : cases) {
    // A starting value that shows whether anything was written: rows expecting 0xDEAD are rejected
    // texts. "0x12zz56" is accepted and gives 0x12, the digits before the first z, and "0xzzzzzz"
    // gives 0.
    std::uint32_t colour = 0xDEAD;
    ParseColour(c.text, &colour, system);
    EXPECT_EQ(colour, c.expected) << c.text;
  }
}

TEST(Names, SystemColourIsReadAtParseTime) {
  std::uint32_t now = 1;
  auto system = [&] { return now; };
  std::uint32_t colour = 0;
  ParseColour("system", &colour, system);
  now = 2;
  EXPECT_EQ(colour, 1u);
  ParseColour("red", nullptr, system);  // no place for the result: nothing happens
}

}  // namespace
