// MainWindow in its two modes, checked on the screen: the class, title, style and place of the
// normal window and the colour of its brush; the hidden popup without a picture; the backdrop
// picture placed by percentages or stretched (in a variant that carries a picture); and closing
// MainWindow before the engine call.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <set>
#include <string>

#include "tests/win/ui/ui_support.h"
#include "updater/resources/resource_ids.h"

namespace {

using S = velmora::ConfigSlot;
using uitest::UpdaterRun;

// Finding this colour at a point tells where the picture begins and, when it is stretched, how far
// the square has grown.
constexpr COLORREF kGreen = RGB(0, 255, 0);  // the backdrop picture's top-left square, 20 x 20

// A run that stops at the intro message box, so the windows can be looked at.
wintest::SlotOverrides IntroSlots() {
  // The tests wait for the box by its caption "Intro Test", and the first test compares the window
  // title, so these texts must change together with the tests. Each test gets its own map and adds
  // or replaces slots before Start.
  return {{S::NoLocate, "Yes"},
          {S::IntroText, "Look at the windows"},
          {S::IntroCaption, "Intro Test"},
          {S::FinalText, ""},
          {S::WindowTitle, "Velmora Window Test"}};
}

// Screen coordinates, with right and bottom just past the last pixel. If the call fails, the
// rectangle stays all zero.
RECT RectOf(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}

// The desktop's rectangle starts at (0, 0), so right and bottom serve directly as the screen's
// width and height.
RECT Desktop() {
  return RectOf(GetDesktopWindow());
}

// PixelOf takes screen points, while the tests reckon from the client area, which begins inside
// the frame and below the caption.
POINT ClientToScreenPoint(HWND w, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(w, &p);
  return p;
}

// Must come last in a test: it dismisses the box and waits for the process to end, after which the
// window handles are no longer valid.
void FinishIntro(UpdaterRun& run, HWND intro) {
  wintest::Click(intro, IDOK);
  EXPECT_EQ(run.Wait(), 0);
}

TEST(MainWindow, NormalModeIsACentredOverlappedWindowInTheConfiguredColour) {
  UpdaterRun run;
  auto slots = IntroSlots();
  slots[S::Background] = "RED";
  slots[S::HatchStyle] = "SOLID";
  ASSERT_TRUE(run.Start("WindowSolid", slots, "return 0\n"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(IsWindowVisible(main_window));
  EXPECT_EQ(wintest::TextOf(main_window), "Velmora Window Test");
  const LONG style = GetWindowLongA(main_window, GWL_STYLE);
  // WS_OVERLAPPEDWINDOW is several bits, so the masked value is compared with the whole mask; a
  // mere nonzero test would pass with only some of them set.
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(style & WS_POPUP, 0);
  EXPECT_EQ(GetWindowLongA(main_window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // Centred on the desktop.
  const RECT r = RectOf(main_window), d = Desktop();
  const int w = r.right - r.left, h = r.bottom - r.top;
  // A window larger than the desktop is expected at 0, not at a negative place. With a width of
  // 800 on a 1024 desktop, left is (1024 - 800) / 2 = 112.
  EXPECT_EQ(r.left, std::max(0L, (d.right - w) / 2));
  EXPECT_EQ(r.top, std::max(0L, (d.bottom - h) / 2));
  // The intro box is owned by it and centred over it.
  EXPECT_EQ(uitest::OwnerOf(intro), main_window);
  // The class brush: a solid red as the colour table gives it.
  uitest::MoveOffScreen(intro);
  const POINT p = ClientToScreenPoint(main_window, 4, 4);
  EXPECT_EQ(uitest::PixelOf(main_window, p.x, p.y), RGB(255, 32, 32));
  FinishIntro(run, intro);
}

TEST(MainWindow, HatchStyleGivesAHatchedBrush) {
  UpdaterRun run;
  auto slots = IntroSlots();
  slots[S::Background] = "BLUE";
  slots[S::HatchStyle] = "CROSS";
  ASSERT_TRUE(run.Start("WindowHatch", slots, "return 0\n"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  // Windows keeps an owned window above its owner, so PixelOf could not uncover a point under the
  // intro box by raising MainWindow.
  uitest::MoveOffScreen(intro);
  std::set<COLORREF> seen;
  const POINT origin = ClientToScreenPoint(main_window, 2, 2);
  // The standard hatch patterns repeat every 8 pixels, so a 16 x 16 block holds both lines and
  // gaps wherever the pattern starts. PixelOf sleeps at least 150 ms for each point, so the 256
  // points take 38 seconds or more.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      seen.insert(uitest::PixelOf(main_window, origin.x + x, origin.y + y));
  // Hatch lines in the configured blue over a background of another colour.
  EXPECT_TRUE(seen.count(RGB(25, 25, 255)));
  // A solid blue brush would pass the check above but give only one colour.
  EXPECT_GE(seen.size(), 2u);
  FinishIntro(run, intro);
}

TEST(MainWindow, HiddenModeWithoutPictureShowsNothingAndDialogsHaveNoOwner) {
  // Two spellings, because the word must be recognised whatever its letter case.
  for (const char* background : {"Hidden", "hIdDeN"}) {
    SCOPED_TRACE(background);
    UpdaterRun run;
    auto slots = IntroSlots();
    slots[S::Background] = background;
    ASSERT_TRUE(run.Start(std::string("WindowHidden") + background, slots, "return 0\n"));
    HWND intro = run.Window("Intro Test");
    ASSERT_TRUE(intro);
    // The window is found although it is hidden, because MainWindow also accepts a hidden window
    // whose title is not empty.
    HWND main_window = run.MainWindow();
    ASSERT_TRUE(main_window);
    EXPECT_FALSE(IsWindowVisible(main_window));
    // One comparison checks two things: the popup bit is set and both caption bits are clear.
    EXPECT_EQ(GetWindowLongA(main_window, GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP);
    // No second window without a picture.
    EXPECT_EQ(wintest::WindowsOf(run.pid(), "CorvaneWClass", nullptr, true).size(), 1u);
    EXPECT_EQ(uitest::OwnerOf(intro), nullptr);
    FinishIntro(run, intro);
  }
}

TEST(MainWindow, LongerTextThanHiddenGivesANormalWindow) {
  UpdaterRun run;
  auto slots = IntroSlots();
  // The whole text has to match, not just its beginning. The checks below are the opposite of the
  // hidden case: a visible window that owns the intro box.
  slots[S::Background] = "HIDDENX";
  ASSERT_TRUE(run.Start("WindowHiddenX", slots, "return 0\n"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(IsWindowVisible(main_window));
  EXPECT_EQ(uitest::OwnerOf(intro), main_window);
  FinishIntro(run, intro);
}

TEST(MainWindow, ClosedBeforeTheEngineCallEndsTheRunAtTheNextPump) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("WindowCloseEarly", IntroSlots(), "return 0\n"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  // Posted, so the test does not wait for the window to handle it. The intro box is never clicked;
  // the close alone has to end the run.
  PostMessageA(main_window, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Wait(), 0);
  // A full run with this script also ends with 0, so the exit code cannot tell the two apart; the
  // absence of engine.log does.
  EXPECT_FALSE(run.EngineRan());
}

// The variant with a 300 x 200 picture.
struct BackdropCase {
  // Serves as both the test name's suffix and the scratch folder's name, so it must be unique and
  // made of letters, digits or underscores.
  const char* name;
  // The slot texts as configured: a percentage of the space the picture leaves free, or a value
  // above 100 to stretch it.
  const char* x;
  const char* y;
  RECT expected;  // on the 1024 x 768 test screen
  POINT green;    // a point of the picture's green square, relative to the window
};
// Test names show the case name only.
void PrintTo(const BackdropCase& c, std::ostream* os) {
  *os << c.name;
}

class BackdropHidden : public ::testing::TestWithParam<BackdropCase> {};

TEST_P(BackdropHidden, PlacesOrStretchesThePicture) {
  const BackdropCase& c = GetParam();
  // The expected rectangles are fixed numbers for this screen size, so on another one the test
  // stops here instead of reporting wrong places.
  ASSERT_EQ(Desktop().right, 1024);
  ASSERT_EQ(Desktop().bottom, 768);
  UpdaterRun run;
  auto slots = IntroSlots();
  slots[S::Background] = "Hidden";
  slots[S::BackdropX] = c.x;
  slots[S::BackdropY] = c.y;
  ASSERT_TRUE(run.Start(c.name, slots, "return 0\n", "updater-backdrop.exe"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  // Both windows have the same class. MainWindow passes over the hidden one because its title is
  // empty, and so returns the one with the picture.
  HWND backdrop = run.MainWindow();
  ASSERT_TRUE(backdrop);
  EXPECT_TRUE(IsWindowVisible(backdrop));
  const RECT r = RectOf(backdrop);
  EXPECT_EQ(r.left, c.expected.left);
  EXPECT_EQ(r.top, c.expected.top);
  EXPECT_EQ(r.right, c.expected.right);
  EXPECT_EQ(r.bottom, c.expected.bottom);
  uitest::MoveOffScreen(intro);
  // No frame and no caption: the whole window is client area.
  RECT client = {};
  // A client rectangle starts at (0, 0), so its right and bottom are its size.
  GetClientRect(backdrop, &client);
  EXPECT_EQ(client.right, r.right - r.left);
  EXPECT_EQ(client.bottom, r.bottom - r.top);
  EXPECT_EQ(uitest::PixelOf(backdrop, r.left + c.green.x, r.top + c.green.y), kGreen);
  // The second window of the class stays hidden; dialogs have no owner.
  const auto all = wintest::WindowsOf(run.pid(), "CorvaneWClass", nullptr, true);
  EXPECT_EQ(all.size(), 2u);
  for (HWND w : all) {
    if (w != backdrop) {
      EXPECT_FALSE(IsWindowVisible(w));
    }
  }
  EXPECT_EQ(uitest::OwnerOf(intro), nullptr);
  FinishIntro(run, intro);
}

// For "50" the left edge is 50 * (1024 - 300) / 100 = 362 and the top 50 * (768 - 200) / 100 =
// 284. "left" counts as 0, and " 25" is read despite its space: 25 * 568 / 100 = 142. Stretched,
// the green square is about 68 x 76, so (40, 40) is green only if the picture really grew.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackdropHidden,
    ::testing::Values(BackdropCase{"BackdropTopLeft", "0", "0", {0, 0, 300, 200}, {5, 5}},
                      BackdropCase{"BackdropMiddle", "50", "50", {362, 284, 662, 484}, {5, 5}},
                      BackdropCase{
                          "BackdropBottomRight", "100", "100", {724, 568, 1024, 768}, {5, 5}},
                      BackdropCase{"BackdropNotANumber", "left", " 25", {0, 142, 300, 342}, {5, 5}},
                      BackdropCase{"BackdropStretch", "101", "0", {0, 0, 1024, 768}, {40, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Backdrop, NegativePlaceMovesItPartlyOffTheScreen) {
  UpdaterRun run;
  auto slots = IntroSlots();
  slots[S::Background] = "HIDDEN";
  slots[S::BackdropX] = "-10";
  slots[S::BackdropY] = "0";
  ASSERT_TRUE(run.Start("BackdropNegative", slots, "return 0\n", "updater-backdrop.exe"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND backdrop = run.MainWindow();
  ASSERT_TRUE(backdrop);
  // The division gives -72.4, cut toward zero. The hidden mode keeps the negative place, whereas
  // BackdropInWindow expects it to become 0.
  EXPECT_EQ(RectOf(backdrop).left, -72);  // -10 * (1024 - 300) / 100
  FinishIntro(run, intro);
}

// No expected rectangle here: the client area's size is known only at run time, so the test works
// out the place itself. Both texts must be numbers, since std::stol throws on others.
struct WindowBackdropCase {
  const char* name;
  const char* x;
  const char* y;
};
// Test names show the case name only.
void PrintTo(const WindowBackdropCase& c, std::ostream* os) {
  *os << c.name;
}

class BackdropInWindow : public ::testing::TestWithParam<WindowBackdropCase> {};

TEST_P(BackdropInWindow, PaintsThePictureInTheClientArea) {
  const WindowBackdropCase& c = GetParam();
  UpdaterRun run;
  auto slots = IntroSlots();
  slots[S::Background] = "GRAY";
  slots[S::HatchStyle] = "SOLID";
  slots[S::BackdropX] = c.x;
  slots[S::BackdropY] = c.y;
  ASSERT_TRUE(run.Start(c.name, slots, "return 0\n", "updater-backdrop.exe"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  uitest::MoveOffScreen(intro);
  RECT client = {};
  GetClientRect(main_window, &client);
  // With a client width of 1000, "50" gives 50 * 700 / 100 = 350. "-30" gives a negative number
  // and is raised to 0, the same place as the corner case.
  const int px = std::max(0L, std::stol(c.x) * (client.right - 300) / 100);
  const int py = std::max(0L, std::stol(c.y) * (client.bottom - 200) / 100);
  const POINT green = ClientToScreenPoint(main_window, px + 5, py + 5);
  EXPECT_EQ(uitest::PixelOf(main_window, green.x, green.y), kGreen);
  // Outside the picture the class brush shows.
  const POINT outside = ClientToScreenPoint(main_window, px + 310, py + 5);
  // The point lies 10 pixels right of the picture's edge. In a narrow window it would fall outside
  // the client area, where the brush does not paint, so the check is left out.
  if (px + 310 < client.right) {
    EXPECT_EQ(uitest::PixelOf(main_window, outside.x, outside.y), RGB(128, 128, 128));
  }
  FinishIntro(run, intro);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackdropInWindow,
                         ::testing::Values(WindowBackdropCase{"BackdropWindowCorner", "0", "0"},
                                           WindowBackdropCase{"BackdropWindowMiddle", "50", "50"},
                                           WindowBackdropCase{"BackdropWindowNegative", "-30",
                                                              "-30"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Backdrop, NormalWindowStretchesThePictureOverItsClientArea) {
  UpdaterRun run;
  auto slots = IntroSlots();
  slots[S::Background] = "GRAY";
  slots[S::BackdropX] = "0";
  // Only Y is above 100 here, while the BackdropStretch case uses X; either one is enough to
  // stretch the picture both ways.
  slots[S::BackdropY] = "150";
  ASSERT_TRUE(run.Start("BackdropWindowStretch", slots, "return 0\n", "updater-backdrop.exe"));
  HWND intro = run.Window("Intro Test");
  ASSERT_TRUE(intro);
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  uitest::MoveOffScreen(intro);
  RECT client = {};
  GetClientRect(main_window, &client);
  // In a client area no wider than the picture the square would not grow, and the next probe would
  // prove nothing.
  ASSERT_GT(client.right, 300);
  // The 20-pixel square grows with the client area.
  const int edge = 20 * client.right / 300;
  // With a client width of 780 the edge is at 52 and the probe at 49, well beyond the 20 pixels of
  // an unstretched square.
  const POINT inside = ClientToScreenPoint(main_window, edge - 3, 3);
  EXPECT_EQ(uitest::PixelOf(main_window, inside.x, inside.y), kGreen);
  const POINT far_corner = ClientToScreenPoint(main_window, client.right - 3, client.bottom - 3);
  const COLORREF c = uitest::PixelOf(main_window, far_corner.x, far_corner.y);
  EXPECT_NE(c, kGreen);
  // Neither green nor the brush's gray: the picture itself reaches the opposite corner.
  EXPECT_NE(c, RGB(128, 128, 128));
  FinishIntro(run, intro);
}

}  // namespace
