// The status box and the engine callback run inside this test program, with settable stand-ins for
// the rest of the updater (inproc_fakes), so that what the box draws can be read back pixel by
// pixel and the callback's pumps counted. The box opens once per process, as in a run: ctest runs
// each test in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/error_file.h"
#include "app/run_state.h"
#include "engine/dispatcher.h"
#include "resources/resource_ids.h"
#include "tests/win/dispatch/inproc_fakes.h"
#include "tests/win/driver/fixture.h"
#include "ui/progress.h"
#include "ui/status_box.h"

namespace {

using velmora::ConfigSlot;

void Drain() {
  MSG msg;
  for (int round = 0; round < 50; ++round) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(2);
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) break;
  }
}

void OpenBox() {
  inproc::slots[ConfigSlot::StatusTitle] = "Velmora Status";
  ShowStatusBox();
  ASSERT_NE(StatusBoxWindow, nullptr);
  Drain();
}

char* Send(std::int32_t id, void* payload = nullptr) {
  return EngineCallback(id, payload);
}
char* SendInt(std::int32_t id, std::int32_t value) {
  return EngineCallback(id, &value);
}
char* SendText(std::int32_t id, std::string text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return EngineCallback(id, buffer.data());
}

// What one bar shows: how many columns from the left hold the bar colour, and whether any column
// holds white (the rest).
struct BarPixels {
  int width = 0;
  int filled_columns = 0;
  int white_columns = 0;
  int sentinel_pixels = 0;
};

constexpr COLORREF kSentinel = RGB(0, 200, 0);

BarPixels ReadBar(int id, COLORREF colour) {
  HWND bar = GetDlgItem(StatusBoxWindow, id);
  RECT r;
  GetClientRect(bar, &r);
  HDC dc = GetDC(bar);
  BarPixels out;
  out.width = r.right;
  for (int x = 0; x < r.right; ++x) {
    bool filled = false, white = false;
    for (int y = 0; y < r.bottom; ++y) {
      const COLORREF c = GetPixel(dc, x, y);
      filled |= c == colour;
      white |= c == RGB(255, 255, 255);
      // The null pen leaves a rectangle's last column and row alone: count the rest only.
      if (x < r.right - 1 && y < r.bottom - 1) out.sentinel_pixels += c == kSentinel;
    }
    out.filled_columns += filled;
    out.white_columns += white;
  }
  ReleaseDC(bar, dc);
  return out;
}

void PaintSentinel(int id) {
  HWND bar = GetDlgItem(StatusBoxWindow, id);
  RECT r;
  GetClientRect(bar, &r);
  HDC dc = GetDC(bar);
  HBRUSH brush = CreateSolidBrush(kSentinel);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(bar, dc);
}

// The percent a bar shows, judged from its filled columns (the null pen leaves the last column).
void ExpectBarShows(int id, COLORREF colour, int percent) {
  const BarPixels bar = ReadBar(id, colour);
  ASSERT_GT(bar.width, 100);
  const int expected = velmora::FillEnd(bar.width, percent);
  EXPECT_NEAR(bar.filled_columns, expected, 1) << "percent " << percent;
  if (percent >= 100) {
    EXPECT_LE(bar.white_columns, 1) << "percent " << percent;
  } else {
    EXPECT_NEAR(bar.white_columns, bar.width - expected, 1) << "percent " << percent;
  }
}

const COLORREF kFile = RGB(0, 0, 255);
const COLORREF kOverall = RGB(255, 0, 0);

std::string ControlText(int id) {
  char text[1024] = {};
  GetDlgItemTextA(StatusBoxWindow, id, text, sizeof text);
  return text;
}

TEST(StatusBoxInProc, TemplateMatchesItsTable) {
  HRSRC res = FindResourceA(nullptr, "StatusBox", MAKEINTRESOURCEA(5));
  ASSERT_NE(res, nullptr);
  const auto* base = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res)));
  const auto* dlg = reinterpret_cast<const DLGTEMPLATE*>(base);
  EXPECT_EQ(dlg->style,
            static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
  EXPECT_EQ(dlg->cdit, 8);
  EXPECT_EQ(dlg->cx, 288);
  EXPECT_EQ(dlg->cy, 111);
  const auto* w = reinterpret_cast<const WORD*>(dlg + 1);
  auto read_text = [&w]() {
    std::string s;
    while (*w) s += static_cast<char>(*w++);
    ++w;
    return s;
  };
  EXPECT_EQ(*w++, 0);  // no menu
  EXPECT_EQ(*w++, 0);  // standard class
  EXPECT_EQ(read_text(), "Status");
  EXPECT_EQ(*w++, 8);
  EXPECT_EQ(read_text(), "MS Sans Serif");
  struct Item {
    int id;
    WORD cls;  // 0x82 static, 0x80 button
    DWORD style;
    const char* text;
    short x, y, cx, cy;
  };
  const DWORD kChild = WS_CHILD | WS_VISIBLE;
  const Item items[] = {
      {1046, 0x82, kChild | SS_CENTER | WS_GROUP, "1", 4, 3, 280, 8},
      {1047, 0x82, kChild | SS_CENTER | WS_GROUP, "2", 4, 15, 280, 8},
      {1048, 0x82, kChild | SS_CENTER | WS_GROUP, "Status", 3, 39, 284, 8},
      {1049, 0x82, kChild | SS_LEFT, "", 58, 53, 171, 8},
      {1053, 0x82, kChild | SS_LEFT, "", 58, 72, 171, 8},
      {2, 0x80, kChild | BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 102, 85, 85, 22},
      {-1, 0x82, kChild | SS_LEFT | WS_GROUP, "Overall:", 17, 72, 25, 8},
      {-1, 0x82, kChild | SS_LEFT | WS_GROUP, "File:", 17, 53, 30, 10},
  };
  for (const Item& want : items) {
    w = reinterpret_cast<const WORD*>((reinterpret_cast<UINT_PTR>(w) + 3) & ~UINT_PTR{3});
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(w);
    EXPECT_EQ(static_cast<short>(item->id), want.id);
    EXPECT_EQ(item->style, want.style) << want.text;
    EXPECT_EQ(item->x, want.x) << want.text;
    EXPECT_EQ(item->y, want.y) << want.text;
    EXPECT_EQ(item->cx, want.cx) << want.text;
    EXPECT_EQ(item->cy, want.cy) << want.text;
    w = reinterpret_cast<const WORD*>(item + 1);
    EXPECT_EQ(*w++, 0xFFFF);
    EXPECT_EQ(*w++, want.cls) << want.text;
    EXPECT_EQ(read_text(), want.text);
    EXPECT_EQ(*w++, 0);  // no creation data
  }
}

TEST(StatusBoxInProc, OpensWithStatusTitleAndEmptyLines) {
  OpenBox();
  EXPECT_TRUE(StatusShown);
  char caption[100];
  GetWindowTextA(StatusBoxWindow, caption, sizeof caption);
  EXPECT_STREQ(caption, "Velmora Status");
  EXPECT_EQ(ControlText(IDC_TITLE_LINE1), "");
  EXPECT_EQ(ControlText(IDC_TITLE_LINE2), "");
  EXPECT_EQ(ControlText(IDC_STATUS_LINE), "");
  // Before any file count the Overall bar is not drawn at all.
  const BarPixels overall = ReadBar(IDC_OVERALL_BAR, kOverall);
  EXPECT_EQ(overall.filled_columns, 0);
  EXPECT_EQ(overall.white_columns, 0);
  ExpectBarShows(IDC_FILE_BAR, kFile, 0);
}

// The colour of the box's surface at `dx`, `dy` from a bar's top-left corner.
COLORREF BoxPixelNearBar(int id, int dx, int dy) {
  HWND bar = GetDlgItem(StatusBoxWindow, id);
  POINT pt = {dx, dy};
  MapWindowPoints(bar, StatusBoxWindow, &pt, 1);
  HDC dc = GetDC(StatusBoxWindow);
  const COLORREF c = GetPixel(dc, pt.x, pt.y);
  ReleaseDC(StatusBoxWindow, dc);
  return c;
}

TEST(StatusBoxInProc, FullPaintDrawsSunkenEdgeOutsideTheBars) {
  OpenBox();
  SendInt(6, 2);
  Drain();
  for (int id : {IDC_FILE_BAR, IDC_OVERALL_BAR}) {
    // Sunken: the outer top-left line is the shadow colour, the grey ground just beyond it.
    EXPECT_EQ(BoxPixelNearBar(id, -2, -2), GetSysColor(COLOR_BTNSHADOW)) << id;
    EXPECT_EQ(BoxPixelNearBar(id, -3, -3), RGB(192, 192, 192)) << id;
  }
}

TEST(StatusBoxInProc, FileBarDrawsFillAndWhiteRest) {
  OpenBox();
  for (int percent : {37, 1, 50, 99, 100, 0, 73}) {
    SetFilePercent(percent);
    ExpectBarShows(IDC_FILE_BAR, kFile, percent);
  }
  // Out-of-range values are drawn as the nearest bound.
  SetFilePercent(250);
  ExpectBarShows(IDC_FILE_BAR, kFile, 100);
  SetFilePercent(-40);
  ExpectBarShows(IDC_FILE_BAR, kFile, 0);
}

TEST(StatusBoxInProc, UnchangedPercentRepaintsNothing) {
  OpenBox();
  SetFilePercent(40);
  PaintSentinel(IDC_FILE_BAR);
  SetFilePercent(40);
  EXPECT_GT(ReadBar(IDC_FILE_BAR, kFile).sentinel_pixels, 100);
  // A clamped value is stored as its bound, so the bound is then no change.
  SetFilePercent(180);
  PaintSentinel(IDC_FILE_BAR);
  SetFilePercent(100);
  EXPECT_GT(ReadBar(IDC_FILE_BAR, kFile).sentinel_pixels, 100);
  SetFilePercent(41);
  // The step repaints fill and rest; only the one column where the fill ends, which neither of the
  // two null-pen rectangles covers, keeps what was there.
  EXPECT_LE(ReadBar(IDC_FILE_BAR, kFile).sentinel_pixels, 13);
  ExpectBarShows(IDC_FILE_BAR, kFile, 41);
}

// Whether a control still shows the sentinel painted over it.
bool ShowsSentinel(int id) {
  HWND control = GetDlgItem(StatusBoxWindow, id);
  HDC dc = GetDC(control);
  const bool sentinel = GetPixel(dc, 1, 1) == kSentinel;
  ReleaseDC(control, dc);
  return sentinel;
}

TEST(StatusBoxInProc, UnchangedTextIsNotRepainted) {
  OpenBox();
  SetStatusText("LEDGER.DLL");
  SetTitleLines("One", "Two");
  Drain();
  for (int id : {IDC_STATUS_LINE, IDC_TITLE_LINE1, IDC_TITLE_LINE2}) PaintSentinel(id);
  SetStatusText("LEDGER.DLL");
  SetTitleLines("One", "Three");
  Drain();
  EXPECT_TRUE(ShowsSentinel(IDC_STATUS_LINE));
  EXPECT_TRUE(ShowsSentinel(IDC_TITLE_LINE1));
  EXPECT_FALSE(ShowsSentinel(IDC_TITLE_LINE2));
  EXPECT_EQ(ControlText(IDC_TITLE_LINE2), "Three");
  SetStatusText("");
  Drain();
  EXPECT_FALSE(ShowsSentinel(IDC_STATUS_LINE));
  EXPECT_EQ(ControlText(IDC_STATUS_LINE), "");
}

TEST(StatusBoxInProc, FileCountAndFinishedFilesDriveTheOverallBar) {
  OpenBox();
  EXPECT_STREQ(SendInt(6, 3), "COMBINE");
  EXPECT_EQ(FilesRemaining, 3);
  EXPECT_EQ(OverallActive, 1);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 0);
  EXPECT_STREQ(SendInt(5, 16384), "");
  ExpectBarShows(IDC_FILE_BAR, kFile, 50);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 17);  // (0 + 1 + 50) / 3
  EXPECT_STREQ(Send(8), "");
  ExpectBarShows(IDC_FILE_BAR, kFile, 0);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 33);
  EXPECT_EQ(ControlText(IDC_STATUS_LINE), " ");
  EXPECT_EQ(FilesRemaining, 2);
  // Only the low 16 bits of a progress value count: 65536 + 32768 is the whole file.
  SendInt(5, 65536 + 32768);
  ExpectBarShows(IDC_FILE_BAR, kFile, 100);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 67);  // (100 + 1 + 100) / 3
  Send(8);
  Send(8);
  EXPECT_EQ(FilesRemaining, 0);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 100);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(StatusBoxWindow, IDCANCEL)));
  // A further finished file than announced: above 100, drawn as 100.
  Send(8);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 100);
}

TEST(StatusBoxInProc, LaterZeroFileCountKeepsOverallBarWithoutDividing) {
  OpenBox();
  SendInt(6, 4);
  SendInt(5, 16384);
  Send(8);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 25);
  EXPECT_STREQ(SendInt(6, 0), "COMBINE");
  EXPECT_EQ(TotalFiles, 0);
  EXPECT_EQ(FilesRemaining, 0);
  EXPECT_EQ(OverallActive, 1);
  SendInt(5, 8192);  // an overall step with nothing to divide by
  ExpectBarShows(IDC_FILE_BAR, kFile, 25);
  ExpectBarShows(IDC_OVERALL_BAR, kOverall, 25);
}

TEST(StatusBoxInProc, CancelWhileFilesRemainStopsAtNextMessage) {
  const std::string dir = wintest::ScratchDir("StatusBoxInProcCancel");
  inproc::slots[ConfigSlot::ErrorFileName] = dir + "errors.txt";
  OpenErrorFile();
  OpenBox();
  // Before a file count, Cancel does nothing.
  SendMessageA(StatusBoxWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_FALSE(AbortRequested);
  EXPECT_NE(StatusBoxWindow, nullptr);
  SendInt(6, 2);
  SendText(1, "engine says hi");
  PostMessageA(StatusBoxWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  // The pump of the next message runs the click; the end rule answers null and writes text 15.
  EXPECT_EQ(SendText(7, "a.dll"), nullptr);
  EXPECT_TRUE(AbortRequested);
  EXPECT_FALSE(StatusShown);
  EXPECT_EQ(StatusBoxWindow, nullptr);
  // On the idle path nothing more is written.
  EXPECT_EQ(Send(21), nullptr);
  SetFilePercent(50);  // ignored once the box is gone
  std::string bytes;
  ASSERT_TRUE(wintest::ReadWholeFile(dir + "errors.txt", &bytes));
  EXPECT_EQ(bytes, "engine says hiTALVEN Terminated by User");
}

TEST(StatusBoxInProc, CancelAfterLastFileIsIgnored) {
  OpenBox();
  SendInt(6, 1);
  Send(8);
  SendMessageA(StatusBoxWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_FALSE(AbortRequested);
  EXPECT_TRUE(StatusShown);
  EXPECT_TRUE(IsWindow(StatusBoxWindow));
}

TEST(StatusBoxInProc, TitleLinesAndStatusTextsAreCutAtTheirBuffers) {
  OpenBox();
  SendText(12, "");
  SendText(12, "Engine banner\n  " + std::string(150, 'T') + "\nthird");
  EXPECT_EQ(ControlText(IDC_TITLE_LINE1), "");  // nothing shown yet
  SendText(12, "\t Now patching\nignored");
  EXPECT_EQ(ControlText(IDC_TITLE_LINE1), std::string(99, 'T'));
  EXPECT_EQ(ControlText(IDC_TITLE_LINE2), "Now patching");
  // A file name that with "Processing: " exceeds 299 characters.
  SendText(7, std::string(400, 'n'));
  EXPECT_EQ(ControlText(IDC_STATUS_LINE), "Processing: " + std::string(299 - 12, 'n'));
  // OEM 0x82 is shown as its ANSI form (é in a default prefix).
  SendText(7, "caf\x82.dll");
  EXPECT_EQ(ControlText(IDC_STATUS_LINE), "Processing: caf\xE9.dll");
  Send(22);
  EXPECT_EQ(ControlText(IDC_STATUS_LINE), "Searching for Systems to Update...");
}

// Counts the test messages that reach its window.
int received = 0;
LRESULT CALLBACK CountingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 7) ++received;
  return DefWindowProcA(w, m, wp, lp);
}

TEST(DispatcherInProc, PumpsAtMostTenAroundEachMessage) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "DispatchCounter";
  RegisterClassA(&wc);
  HWND w = CreateWindowA("DispatchCounter", "", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                         nullptr);
  ASSERT_NE(w, nullptr);
  Drain();
  for (int i = 0; i < 25; ++i) PostMessageA(w, WM_APP + 7, 0, 0);
  EXPECT_STREQ(Send(14), "");
  EXPECT_EQ(received, 20);
  // The idle poll pumps too once something is waiting.
  EXPECT_STREQ(Send(21), "");
  EXPECT_EQ(received, 25);
  DestroyWindow(w);
}

TEST(DispatcherInProc, AnswersAndFlags) {
  EXPECT_STREQ(SendInt(6, 0), "COMBINE");
  EXPECT_EQ(OverallActive, 0);  // a count of 0 leaves the bar off
  for (int id : {-5, 0, 14, 23, 24, 25, 27, 1000}) {
    char* answer = Send(id);
    ASSERT_NE(answer, nullptr) << id;
    EXPECT_STREQ(answer, "") << id;
  }
  EXPECT_FALSE(RebootNeeded);
  char empty[1] = "";
  EXPECT_STREQ(Send(26, empty), "");
  EXPECT_TRUE(RebootNeeded);
  EXPECT_STREQ(Send(15), "secret");
  EXPECT_EQ(inproc::password_dialogs, 1);
  EXPECT_STREQ(SendText(17, "Insert disk 2"), "");
  EXPECT_EQ(inproc::last_disk_prompt, "Insert disk 2");
  const char* pair[2] = {"Thing", "C:\\where"};
  EXPECT_STREQ(Send(19, pair), "Y");
  char texts[] = "Thing\0thing.exe";
  EXPECT_STREQ(Send(20, texts), "C:\\found");
  // Id 13 asks for the stop; with no files remaining the engine is not stopped yet.
  EXPECT_STREQ(Send(13), "");
  EXPECT_TRUE(AbortRequested);
  EXPECT_STREQ(Send(21), "");
  // The file count that makes FilesRemaining non-zero is answered with null.
  EXPECT_EQ(SendInt(6, 2), nullptr);
}

TEST(ErrorFileInProc, TextsRunOnWithLineFeedsAsCrLf) {
  const std::string dir = wintest::ScratchDir("ErrorFileInProcTexts");
  inproc::slots[ConfigSlot::ErrorFileName] = dir + "e.txt";
  inproc::slots[ConfigSlot::ErrorFileDir] = "7";  // not 1, 2 or 3: the name alone
  OpenErrorFile();
  std::string bytes;
  ASSERT_TRUE(wintest::ReadWholeFile(dir + "e.txt", &bytes));
  EXPECT_EQ(bytes, "");
  SendText(1, "line one\nline two");
  SendText(3, "\r\n");
  SendText(9, "");
  SendText(10, "caf\x82");  // written in the OEM form
  SendText(11, "x\n");
  SendText(12, "");
  ASSERT_TRUE(wintest::ReadWholeFile(dir + "e.txt", &bytes));
  EXPECT_EQ(bytes, "line one\r\nline two\r\r\ncaf\x82x\r\n");
}

// Presses OK in the next two message boxes of this process ("Patch Warning", then "Patch Error").
int boxes_closed = 0;
DWORD WINAPI CloseMessageBoxes(LPVOID) {
  const char* captions[] = {"Patch Warning", "Patch Error"};
  for (const char* caption : captions) {
    for (int i = 0; i < 500; ++i) {
      HWND box = FindWindowA("#32770", caption);
      if (box) {
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ++boxes_closed;
        break;
      }
      Sleep(10);
    }
  }
  return 0;
}

TEST(ErrorFileInProc, OverlongEngineTextIsCutAtTheBound) {
  const std::string dir = wintest::ScratchDir("ErrorFileInProcLong");
  inproc::slots[ConfigSlot::ErrorFileName] = dir + "e.txt";
  OpenErrorFile();
  // A text with no NUL within the bound is read only up to it.
  char* page = static_cast<char*>(VirtualAlloc(nullptr, 65536 + 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(page, nullptr);
  // The text fills committed memory exactly up to an inaccessible page, with no NUL in it.
  const std::size_t size = 32768;
  char* text = static_cast<char*>(VirtualAlloc(page, size, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(text, nullptr);
  std::memset(text, 'z', size);
  EXPECT_STREQ(Send(1, text), "");
  EXPECT_STREQ(Send(7, text), "");
  // Ids 2 and 4 show the text in a message box, which a helper thread closes.
  HANDLE closer = CreateThread(nullptr, 0, CloseMessageBoxes, nullptr, 0, nullptr);
  EXPECT_STREQ(Send(2, text), "");
  EXPECT_STREQ(Send(4, text), "");
  WaitForSingleObject(closer, 10000);
  CloseHandle(closer);
  EXPECT_EQ(boxes_closed, 2);
  std::string bytes;
  ASSERT_TRUE(wintest::ReadWholeFile(dir + "e.txt", &bytes));
  EXPECT_EQ(bytes, std::string(3 * size, 'z'));
  VirtualFree(page, 0, MEM_RELEASE);
}

}  // namespace
