// The pump between steps linked into a test program: how many messages one pump takes, how a
// quit message ends the run, and AbortRun's ending.
#include "app/pump.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "app/run_checkpoint.h"

// The pump's one outside dependency: the window AbortRun destroys.
HWND MainWindow = nullptr;

namespace {

int g_handled = 0;

LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) {
    ++g_handled;
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SpinePumpTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "SpinePumpTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_TRUE(window_);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // Creating the window may already have queued or sent messages. They are drained first, since
    // a leftover would take one of the nine places in the first pump and upset the counts.
    g_handled = 0;
  }
  void TearDown() override {
    // The AbortRun test has already destroyed the window by now.
    if (IsWindow(window_)) DestroyWindow(window_);
    MSG m;
    // All tests share this thread's queue, so whatever one leaves, a quit message included, is
    // dropped here undispatched.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void PostApp(int n) {
    for (int i = 0; i < n; ++i) PostMessageA(window_, WM_APP, 0, 0);
  }
  // Counts by removing, so a second call gives 0. Nothing is dispatched, so g_handled stays as it
  // was. PeekMessage returns WM_QUIT whatever the filter, so a pending quit would be counted too.
  static int Queued() {
    int n = 0;
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE)) ++n;
    return n;
  }
  static std::int32_t EndingOfPumpBetweenSteps() {
    try {
      PumpBetweenSteps();
    } catch (const RunEnding& e) {
      return e.value;
    }
    return 12345;  // returned normally
  }
  HWND window_ = nullptr;
};

TEST_F(Pump, TwelveQueuedMessagesNineHandledThreeStay) {
  PostApp(12);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(g_handled, 9);
  EXPECT_EQ(Queued(), 3);
}

TEST_F(Pump, EmptyQueueReturnsMinusOne) {
  EXPECT_EQ(PumpMessages(), -1);
}

TEST_F(Pump, QuitBehindNineMessagesIsMetByTheNextPump) {
  PostApp(9);
  // Posted as an ordinary message, the quit keeps its place as tenth of eleven; PostQuitMessage
  // would hold it back until the queue is empty.
  PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 5, 0);
  PostApp(1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(g_handled, 9);
  EXPECT_EQ(PumpMessages(), 5);
  EXPECT_EQ(g_handled, 9);  // the quit message is consumed; the message behind it stays
  EXPECT_EQ(Queued(), 1);
}

TEST_F(Pump, PumpBetweenStepsEndsTheRunOnAQuitMessage) {
  EXPECT_EQ(EndingOfPumpBetweenSteps(), 12345);
  PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0, 0);
  // Quit code 0 ends the run with -1, which ExitCodeOfEnding turns back into 0; code 5 passes
  // unchanged.
  EXPECT_EQ(EndingOfPumpBetweenSteps(), -1);
  PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 5, 0);
  EXPECT_EQ(EndingOfPumpBetweenSteps(), 5);
  EXPECT_EQ(ExitCodeOfEnding(-1), 0);
}

TEST_F(Pump, AbortRunDestroysMainWindowAndEndsWithOne) {
  MainWindow = window_;
  std::int32_t value = 0;
  try {
    AbortRun();
  } catch (const RunEnding& e) {
    value = e.value;
  }
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(IsWindow(window_));
  // The global outlives this test and would otherwise keep a destroyed window's handle.
  MainWindow = nullptr;
}

}  // namespace
