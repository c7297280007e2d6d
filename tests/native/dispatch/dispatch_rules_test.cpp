// The engine callback's pure rules: progress percent, the stop decision, bounded texts, the joined
// status text and the title lines.
#include "engine/dispatch_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(FilePercentFromProgress, UsesLowSixteenBitsRoundedDown) {
  struct Case {
    std::int32_t progress;
    std::int32_t percent;
  };
  const Case cases[] = {
      {0, 0},
      {32768, 100},
      {16384, 50},
      {327, 0},
      {328, 1},
      {32767, 99},
      {65535, 199},
      {65536, 0},
      {65536 + 16384, 50},
      {0x7FFF8000, 100},
      {-1, 199},
      {static_cast<std::int32_t>(0x80000000u), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePercentFromProgress(c.progress), c.percent) << "progress " << c.progress;
  }
}

TEST(ShouldStopEngine, OnlyWhenAbortAskedAndFilesRemain) {
  EXPECT_FALSE(ShouldStopEngine(false, 0));
  EXPECT_FALSE(ShouldStopEngine(false, 3));
  EXPECT_FALSE(ShouldStopEngine(true, 0));
  EXPECT_TRUE(ShouldStopEngine(true, 1));
  EXPECT_TRUE(ShouldStopEngine(true, -1));  // more files ended than announced
}

TEST(BoundedTextLength, StopsAtNulOrBound) {
  const char text[] = "abc\0def";
  EXPECT_EQ(BoundedTextLength(text, 100), 3u);
  EXPECT_EQ(BoundedTextLength(text, 2), 2u);
  EXPECT_EQ(BoundedTextLength(nullptr, 100), 0u);
  // A buffer with no NUL at all is read only up to the bound (the sanitizer build would catch
  // more).
  std::vector<char> unterminated(64, 'x');
  EXPECT_EQ(BoundedTextLength(unterminated.data(), unterminated.size()), 64u);
}

TEST(JoinCut, JoinsAndCutsAtTheBuffersEnd) {
  char out[10];
  EXPECT_EQ(JoinCut("Proc: ", "a.dll", out), 9u);
  EXPECT_STREQ(out, "Proc: a.d");
  EXPECT_EQ(JoinCut("Proc: ", "ab", out), 8u);
  EXPECT_STREQ(out, "Proc: ab");
  EXPECT_EQ(JoinCut("0123456789ABC", "zz", out), 9u);
  EXPECT_STREQ(out, "012345678");
  // Guard bytes behind the span stay untouched.
  char guarded[8];
  std::memset(guarded, '#', sizeof guarded);
  JoinCut("abcdef", "ghijkl", std::span<char>(guarded, 4));
  EXPECT_EQ(std::string(guarded, 8), std::string("abc\0####", 8));
}

template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Runs TakeTitleText on a writable copy; returns the shown second line, or "<none>".
std::string Take(const std::string& text, TitleLineState* state, std::string* after = nullptr) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const char* shown = TakeTitleText(buffer.data(), text.size(), state);
  if (after) *after = std::string(buffer.begin(), buffer.end() - 1);
  return shown ? std::string(shown) : std::string("<none>");
}

TEST(TakeTitleText, FirstTextFillsFirstLineFromItsSecondLine) {
  TitleLineState state;
  std::string after;
  EXPECT_EQ(Take("Banner\n \t\n  Product 2.0\nrest", &state, &after), "<none>");
  EXPECT_TRUE(state.filled);
  // The candidate is cut at its own line feed; leading blanks, tabs and line feeds are skipped.
  EXPECT_STREQ(state.first, "");
  EXPECT_EQ(after, Bytes("Banner\n \t\0  Product 2.0\nrest"));
}

TEST(TakeTitleText, TableOfFirstTexts) {
  struct Case {
    const char* text;
    const char* first;
  };
  const Case cases[] = {
      {"Banner\nProduct 2.0", "Product 2.0"},
      {"Banner\n \t Product 2.0\nmore\nlines", "Product 2.0"},
      {"\nSecond", "Second"},
      {"Banner\n", ""},
      {"No line feed at all", ""},  // nothing to store: the first line stays empty
  };
  for (const Case& c : cases) {
    TitleLineState state;
    EXPECT_EQ(Take(c.text, &state), "<none>") << c.text;
    EXPECT_TRUE(state.filled) << c.text;
    EXPECT_STREQ(state.first, c.first) << c.text;
  }
}

TEST(TakeTitleText, LaterTextsGiveSecondLineAndKeepFirst) {
  TitleLineState state;
  Take("Banner\nProduct", &state);
  std::string after;
  EXPECT_EQ(Take("  Updating files\nsecond line", &state, &after), "Updating files");
  EXPECT_EQ(after, Bytes("  Updating files\0second line"));
  EXPECT_EQ(Take("\tOne line", &state), "One line");
  EXPECT_EQ(Take("\nstarts with a line feed", &state), "");
  EXPECT_STREQ(state.first, "Product");
  // The first line is never filled twice.
  EXPECT_EQ(Take("Other\nCandidate", &state), "Other");
  EXPECT_STREQ(state.first, "Product");
}

TEST(TakeTitleText, LongFirstLineIsCutAtNinetyNine) {
  TitleLineState state;
  const std::string long_line(150, 'L');
  Take("Banner\n" + long_line + "\nmore", &state);
  EXPECT_EQ(std::string(state.first), std::string(99, 'L'));
}

TEST(TakeTitleText, LengthBoundsTheScan) {
  // A text whose NUL lies beyond the length given is not searched past that length.
  TitleLineState state;
  char text[] = "Banner\nProduct";
  EXPECT_EQ(TakeTitleText(text, 6, &state), nullptr);  // only "Banner": no line feed seen
  EXPECT_STREQ(state.first, "");
  EXPECT_STREQ(text, "Banner\nProduct");
}

}  // namespace
}  // namespace velmora
