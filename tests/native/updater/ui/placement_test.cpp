// Backdrop placement, stretching and the centring of windows on the desktop.
#include "updater/ui/placement.h"

#include <gtest/gtest.h>

#include <climits>

namespace velmora::ui {
namespace {

TEST(ReadPercent, ReadsLikeASignedDecimal) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"50", 50},
               {"  \t 75", 75},
               {"-20", -20},
               {"+30", 30},
               {"12abc", 12},
               {"abc", 0},
               {"", 0},
               {"- 5", 0},
               {"101", 101},
               {"007", 7},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(ReadPercent(c.text), c.value) << '"' << c.text << '"';
}

TEST(HiddenBackdropPlace, PercentPlaceOnTheDesktop) {
  // 300 wide on 1024 at 50: (1024 - 300) / 2 = 362.
  EXPECT_EQ(HiddenBackdropPlace(1024, 768, 300, 200, 50, 50), (Place{362, 284, 300, 200}));
  // Wider than the desktop: negative, so its middle part is on screen.
  EXPECT_EQ(HiddenBackdropPlace(1024, 768, 1200, 200, 50, 0).x, -88);
  EXPECT_EQ(HiddenBackdropPlace(1024, 768, 300, 200, 0, 0), (Place{0, 0, 300, 200}));
  EXPECT_EQ(HiddenBackdropPlace(1024, 768, 300, 200, 100, 100), (Place{724, 568, 300, 200}));
  // Negative percentages move it off the screen; the division truncates toward zero.
  EXPECT_EQ(HiddenBackdropPlace(1024, 768, 300, 200, -10, 0).x, -72);
  EXPECT_EQ(HiddenBackdropPlace(1000, 768, 999, 200, 50, 0).x, 0);   // 0.5 -> 0
  EXPECT_EQ(HiddenBackdropPlace(1000, 768, 1001, 200, 50, 0).x, 0);  // -0.5 -> 0, not -1
}

TEST(HiddenBackdropPlace, OverHundredStretchesOverTheDesktop) {
  for (auto [px, py] : {std::pair{101, 0}, std::pair{0, 101}, std::pair{500, 500}})
    EXPECT_EQ(HiddenBackdropPlace(1024, 768, 300, 200, px, py), (Place{0, 0, 1024, 768}));
  EXPECT_FALSE(StretchMode(100, 100));
  EXPECT_TRUE(StretchMode(101, -5));
}

TEST(HiddenBackdropPlace, ExtremePercentagesDoNotOverflow) {
  const Place p = HiddenBackdropPlace(1024, 768, 300, 200, INT_MIN, INT_MIN);
  EXPECT_EQ(p.x, INT_MIN);  // clamped, not wrapped to a positive place
  EXPECT_EQ(p.y, INT_MIN);
}

TEST(WindowBackdropPlace, NotPositiveIsRaisedToZero) {
  EXPECT_EQ(WindowBackdropPlace(1024, 768, 300, 200, 50, 50), (Place{362, 284, 300, 200}));
  // A window too narrow for a 1200-wide picture draws it from the left edge.
  EXPECT_EQ(WindowBackdropPlace(1024, 768, 1200, 200, 50, 50).x, 0);
  EXPECT_EQ(WindowBackdropPlace(1024, 768, 300, 200, -40, -40), (Place{0, 0, 300, 200}));
}

TEST(CentredPlace, CentresOverTheReference) {
  const Rect desktop{0, 0, 1024, 768};
  EXPECT_EQ(CentredPlace(desktop, desktop, 200, 100), (Place{412, 334, 200, 100}));
  // Odd differences truncate.
  EXPECT_EQ(CentredPlace(desktop, desktop, 201, 101), (Place{411, 333, 201, 101}));
  EXPECT_EQ(CentredPlace(Rect{100, 100, 300, 200}, desktop, 100, 50), (Place{150, 125, 100, 50}));
}

TEST(CentredPlace, KeptOnTheDesktop) {
  const Rect desktop{0, 0, 1024, 768};
  // Larger than the desktop: shrunk to it and placed at (0, 0).
  EXPECT_EQ(CentredPlace(desktop, desktop, 1500, 900), (Place{0, 0, 1024, 768}));
  // An owner near the right edge: shifted left until the right edges meet.
  EXPECT_EQ(CentredPlace(Rect{900, 300, 1100, 400}, desktop, 300, 100),
            (Place{724, 300, 300, 100}));
  // An owner above and left of the screen: raised to 0.
  EXPECT_EQ(CentredPlace(Rect{-500, -500, -300, -300}, desktop, 100, 100), (Place{0, 0, 100, 100}));
  // Below the bottom edge.
  EXPECT_EQ(CentredPlace(Rect{0, 700, 200, 800}, desktop, 100, 100), (Place{50, 668, 100, 100}));
}

}  // namespace
}  // namespace velmora::ui
