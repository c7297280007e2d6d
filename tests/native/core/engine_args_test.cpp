// How an engine splits and reads the switch string it is given.
#include "core/engine_args.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineArgs, SplitsOnBlanksAndTabsAndKeepsQuotedNamesWhole) {
  // The two blanks before -nom and the one at the end must not produce empty parts, or the count
  // of six would be off.
  const auto parts =
      velmora::SplitEngineCommandLine("/z /noa \"C:\\My Files\\up.exe\"\t\"D:\\\" /dAB  -nom ");
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[0].text, "/z");
  EXPECT_EQ(parts[2].text, "C:\\My Files\\up.exe");
  EXPECT_TRUE(parts[2].quoted);
  // A drive root's backslash is not an escape.
  EXPECT_EQ(parts[3].text, "D:\\");
  EXPECT_EQ(parts[4].text, "/dAB");
  EXPECT_EQ(parts[5].text, "-nom");
  EXPECT_TRUE(velmora::IsSwitch(parts[5]));
  EXPECT_FALSE(velmora::IsSwitch(parts[2]));
}

TEST(EngineArgs, UnclosedQuoteRunsToTheEnd) {
  const auto parts = velmora::SplitEngineCommandLine("/z \"C:\\a b");
  ASSERT_EQ(parts.size(), 2u);
  // The opening quote is dropped and the blank kept, as if the quote had been closed at the end of
  // the string.
  EXPECT_EQ(parts[1].text, "C:\\a b");
}

TEST(EngineArgs, SwitchesReadByLetterOrNoAndLetter) {
  // "no" negates only when a further character follows: "/noa" is a negated 'a', while "/no" is
  // the letter 'n' with the rest "o". Letters come back in lower case but the rest keeps its case,
  // so "-NOBACKUP" gives 'b' and "ACKUP". A lone "/" yields letter 0.
  struct Case {
    const char* part;
    char letter;
    bool negated;
    const char* rest;
  } cases[] = {
      {"/z", 'z', false, ""},     {"/noa", 'a', true, ""},    {"-NOBACKUP", 'b', true, "ACKUP"},
      {"/dAB", 'd', false, "AB"}, {"/d**", 'd', false, "**"}, {"/nod", 'd', true, ""},
      {"/no", 'n', false, "o"},   {"/W2", 'w', false, "2"},   {"/", 0, false, ""},
  };
  for (const auto& c : cases) {
    const auto s = velmora::ParseSwitch(c.part);
    EXPECT_EQ(s.letter, c.letter) << c.part;
    EXPECT_EQ(s.negated, c.negated) << c.part;
    EXPECT_EQ(s.rest, c.rest) << c.part;
  }
}

}  // namespace
