// Runs of the real updater-scripted.exe whose script plays engine messages: what the engine is
// answered, what the status box shows, the dispatcher's message boxes, the ways to stop a run and
// the error file's bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "tests/win/driver/scripted_run.h"
#include "updater/resources/resource_ids.h"

using ::testing::HasSubstr;
using ::testing::Not;
using velmora::ConfigSlot;
using namespace wintest;

namespace {

constexpr char kStatusCaption[] = "Updating system...";

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("Dispatch.") + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

// The template's settings with nothing shown before or after the engine call.
SlotOverrides Quiet(SlotOverrides extra = {}) {
  SlotOverrides slots = {
      {ConfigSlot::IntroText, ""}, {ConfigSlot::FinalText, ""}, {ConfigSlot::RebootMode, "I"}};
  for (auto& [k, v] : extra) slots[k] = v;
  return slots;
}

// The process's "Update Aborted" box (empty caption), polled for until `timeout_ms`.
HWND WaitForAbortedBox(DWORD pid, DWORD timeout_ms = 15000) {
  const DWORD start = GetTickCount();
  do {
    for (HWND w : WindowsOf(pid, "#32770", "")) {
      if (MessageBoxText(w) == "Update Aborted") return w;
    }
    Sleep(20);
  } while (GetTickCount() - start < timeout_ms);
  return nullptr;
}

// The pixels of a w x h area: of the screen at (x, y), or of `icon` drawn on the message box
// ground when `icon` is given.
std::string Pixels(int x, int y, int w, int h, HICON icon = nullptr) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bitmap);
  if (icon) {
    RECT all = {0, 0, w, h};
    FillRect(mem, &all, GetSysColorBrush(COLOR_3DFACE));
    DrawIconEx(mem, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
  } else {
    BitBlt(mem, 0, 0, w, h, screen, x, y, SRCCOPY);
  }
  GdiFlush();
  std::string out(static_cast<const char*>(bits), static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0;  // alpha is not compared
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

// The system icon a message box shows, by comparing its icon control's pixels on the screen with
// the candidates drawn here; "" when none matches.
std::string IconOf(HWND box) {
  for (const ControlInfo& c : ControlsOf(box)) {
    if (c.class_name != "Static" || (c.style & SS_TYPEMASK) != SS_ICON) continue;
    // Other tests' windows share the screen: keep this box above them, in a corner of its own.
    SetWindowPos(box, HWND_TOPMOST, 0, 560, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    RECT r;
    GetWindowRect(c.window, &r);
    const int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
    struct Candidate {
      const char* name;
      LPCSTR id;
    };
    const Candidate candidates[] = {{"warning", IDI_WARNING},
                                    {"error", IDI_ERROR},
                                    {"information", IDI_INFORMATION},
                                    {"question", IDI_QUESTION}};
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::string shown = Pixels(r.left, r.top, w, h);
      for (const Candidate& k : candidates) {
        if (shown == Pixels(0, 0, w, h, LoadIconA(nullptr, k.id))) return k.name;
      }
      Sleep(20);  // the box may not have reached the screen yet
    }
  }
  return "";
}

// The percent a bar of the box shows on the screen: its columns that hold the fill colour (that
// of its top-left pixel) against its width; -1 when it cannot be read.
int BarPercentOnScreen(HWND box, int id) {
  // Above other tests' windows, in a corner of its own (the icon check uses another).
  SetWindowPos(box, HWND_TOPMOST, 540, 520, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  RECT r;
  GetWindowRect(ControlById(box, id), &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return -1;
  Sleep(100);  // let the box reach the screen on top
  const std::string pixels = Pixels(r.left, r.top, w, h);
  auto at = [&](int x, int y) {
    return pixels.substr((static_cast<std::size_t>(y) * w + x) * 4, 4);
  };
  const std::string fill = at(1, 1);
  int filled = 0;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      if (at(x, y) == fill) {
        ++filled;
        break;
      }
    }
  }
  const std::string white("\xff\xff\xff\0", 4);
  if (fill == white) return 0;
  return (filled * 100 + w / 2) / w;
}

// Reads a bar until it shows `expected` (within 1) or 3 s pass, and returns the last reading:
// other tests' windows share the screen and may cover the box for a moment.
int WaitForBarPercent(HWND box, int id, int expected) {
  int shown = -1;
  for (int attempt = 0; attempt < 30; ++attempt) {
    shown = BarPercentOnScreen(box, id);
    if (shown >= expected - 1 && shown <= expected + 1) break;
  }
  return shown;
}

struct UpdaterRun {
  ScriptedUpdater u;
  Process p;
  bool Start(const std::string& script, const SlotOverrides& slots = Quiet()) {
    std::string err;
    if (!MakeScriptedUpdater(TestName(), slots, "log engine.log\n" + script, &u, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    return StartUpdater(u, "", &p);
  }
  HWND StatusBox() { return WaitForWindow(p.pid(), "#32770", kStatusCaption); }
  void Release() { WriteWholeFile(u.dir + "go", ""); }
  // Polls the engine's log until it holds `text`.
  bool WaitForLog(const std::string& text, DWORD timeout_ms = 15000) {
    const DWORD start = GetTickCount();
    do {
      if (u.Log().find(text) != std::string::npos) return true;
      Sleep(20);
    } while (GetTickCount() - start < timeout_ms);
    return false;
  }
  std::string ErrorFile() {
    std::string bytes;
    ReadWholeFile(u.dir + "errors.txt", &bytes);
    return bytes;
  }
};

TEST(DispatchRun, AnswersAndStatusBoxTexts) {
  UpdaterRun r;
  ASSERT_TRUE(
      r.Start("send 6 int 2\n"
              "send 12 text \"\"\n"
              "send 12 text \"Banner line\\nProduct \\x82dition\\nmore\"\n"
              "send 12 text \"  Patching files\\nsecond\"\n"
              "send 7 text \"caf\\x82.dll\"\n"
              "send 5 int 16384\n"
              "send 0\nsend -3\nsend 14\nsend 23\nsend 24\nsend 25\nsend 27\n"
              "send 26 text \"\"\n"
              "until-file go 10000\n"
              "send 8\nsend 22\nsend 8\n"
              "send 13\n"
              "poll 2\n"
              "return 0\n"));
  HWND box = r.StatusBox();
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < 200 && ControlText(box, IDC_STATUS_LINE).empty(); ++i) Sleep(10);
  EXPECT_EQ(ControlText(box, IDC_TITLE_LINE1),
            "Product \xE9"
            "dition");
  EXPECT_EQ(ControlText(box, IDC_TITLE_LINE2), "Patching files");
  EXPECT_EQ(ControlText(box, IDC_STATUS_LINE), "Processing: caf\xE9.dll");
  EXPECT_TRUE(IsWindowEnabled(ControlById(box, IDCANCEL)));
  ASSERT_TRUE(r.WaitForLog("answer 27 "));
  // Half of the first of two files: the File bar at 50 %, the Overall bar at (0 + 1 + 50) / 2.
  EXPECT_NEAR(WaitForBarPercent(box, IDC_FILE_BAR, 50), 50, 1);
  EXPECT_NEAR(WaitForBarPercent(box, IDC_OVERALL_BAR, 25), 25, 1);
  r.Release();
  // Id 13 asked for the stop: the engine went on (no files remained), the run shows the abort.
  HWND aborted = WaitForAbortedBox(r.p.pid());
  ASSERT_NE(aborted, nullptr);
  Click(aborted, IDOK);
  EXPECT_EQ(r.p.Wait(20000), 1);
  const std::string log = r.u.Log();
  EXPECT_THAT(log, HasSubstr("answer 6 \"COMBINE\"\n"));
  EXPECT_THAT(log, HasSubstr("answer 12 \"\"\npayload 12 \"Banner line\\nProduct \\x82"
                             "dition\"\n"));
  EXPECT_THAT(log, HasSubstr("payload 12 \"  Patching files\"\n"));
  for (const char* id :
       {"0", "-3", "14", "23", "24", "25", "27", "26", "5", "7", "8", "22", "13"}) {
    EXPECT_THAT(log, HasSubstr(std::string("answer ") + id + " \"\"\n")) << id;
  }
  // Id 13 with no files remaining does not stop the engine.
  EXPECT_THAT(log, Not(HasSubstr("null")));
  EXPECT_THAT(log, HasSubstr("result 0\n"));
}

TEST(DispatchRun, MessageBoxesOfTheEngineTexts) {
  UpdaterRun r;
  ASSERT_TRUE(
      r.Start("send 2 text \"Disk nearly full: caf\\x82\\n\"\n"
              "send 4 text \"Bad file\"\n"
              "send 16\n"
              "send 18\n"
              "return 3\n",
              Quiet({{ConfigSlot::ErrorFileName, "errors.txt"}})));
  struct Box {
    const char* caption;
    const char* text;
    std::vector<int> buttons;
    std::string icon;
  };
  const Box boxes[] = {
      {"Patch Warning", "Disk nearly full: caf\xE9\n", {IDOK, IDCANCEL}, "warning"},
      {"Patch Error", "Bad file", {IDOK}, "error"},
      {"Invalid Password",
       "Password entered was incorrect.  A valid \npassword is required to apply this patch.",
       {IDOK, IDCANCEL},
       "warning"},
      {"Invalid patch disk",
       "Invalid patch disk was inserted.\nPlease insert the correct disk.",
       {IDOK, IDCANCEL},
       "warning"},
  };
  for (const Box& b : boxes) {
    HWND box = WaitForWindow(r.p.pid(), "#32770", b.caption);
    ASSERT_NE(box, nullptr) << b.caption;
    EXPECT_EQ(MessageBoxText(box), b.text) << b.caption;
    EXPECT_EQ(ButtonIds(box), b.buttons) << b.caption;
    EXPECT_EQ(IconOf(box), b.icon) << b.caption;
    Click(box, IDOK);
  }
  EXPECT_EQ(r.p.Wait(20000), 3);
  const std::string log = r.u.Log();
  EXPECT_THAT(log, HasSubstr("answer 2 \"\"\npayload 2 \"Disk nearly full: caf\\xE9\\n\"\n"));
  EXPECT_THAT(log, Not(HasSubstr("null")));
  // Ids 2 and 4 record the converted text; the line feed reaches the file as CR LF.
  EXPECT_EQ(r.ErrorFile(), "Disk nearly full: caf\xE9\r\nBad file");
}

struct CancelCase {
  const char* name;
  const char* send;      // the script line that opens the box
  const char* caption;   // of the box
  const char* answered;  // the log line of the null answer
  const char* recorded;  // what the error file holds
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class CancelInBox : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelInBox, StopsTheEngineWhileFilesRemain) {
  const CancelCase& c = GetParam();
  UpdaterRun r;
  ASSERT_TRUE(
      r.Start(std::string("send 6 int 3\n") + c.send + "\nsend 1 text \"never\"\nreturn 0\n",
              Quiet({{ConfigSlot::ErrorFileName, "errors.txt"}})));
  HWND box = WaitForWindow(r.p.pid(), "#32770", c.caption);
  ASSERT_NE(box, nullptr);
  Click(box, IDCANCEL);
  HWND aborted = WaitForAbortedBox(r.p.pid());
  ASSERT_NE(aborted, nullptr);
  Click(aborted, IDOK);
  EXPECT_EQ(r.p.Wait(20000), 1);
  EXPECT_THAT(r.u.Log(), HasSubstr(std::string(c.answered) + "\nstopped\n"));
  EXPECT_EQ(r.ErrorFile(), c.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    DispatchRun, CancelInBox,
    ::testing::Values(CancelCase{"Warning", "send 2 text \"careful\"", "Patch Warning",
                                 "answer 2 null", "carefulTALVEN Terminated by User"},
                      CancelCase{"BadPassword", "send 16", "Invalid Password", "answer 16 null",
                                 "TALVEN Terminated by User"},
                      CancelCase{"BadDisk", "send 18", "Invalid patch disk", "answer 18 null",
                                 "TALVEN Terminated by User"}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST(DispatchRun, StatusBoxCancelWhileFilesRemainStopsTheEngine) {
  UpdaterRun r;
  ASSERT_TRUE(r.Start("send 6 int 2\nsend 1 text \"one\\n\"\nuntil-file go 15000\nreturn 0\n",
                      Quiet({{ConfigSlot::ErrorFileName, "errors.txt"}})));
  HWND box = r.StatusBox();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(r.WaitForLog("answer 6 "));  // files remain from here on
  Click(box, IDCANCEL);
  HWND aborted = WaitForAbortedBox(r.p.pid());
  ASSERT_NE(aborted, nullptr);
  // The box closed itself; the aborted message stands alone.
  EXPECT_TRUE(WindowsOf(r.p.pid(), "#32770", kStatusCaption).empty());
  Click(aborted, IDOK);
  EXPECT_EQ(r.p.Wait(20000), 1);
  EXPECT_THAT(r.u.Log(), HasSubstr("answer 21 null\nstopped\n"));
  EXPECT_EQ(r.ErrorFile(), "one\r\nTALVEN Terminated by User");
}

TEST(DispatchRun, StatusBoxCancelAfterLastFileIsIgnored) {
  UpdaterRun r;
  ASSERT_TRUE(r.Start("send 6 int 1\nsend 8\nuntil-file go 15000\npoll 3\nreturn 0\n"));
  HWND box = r.StatusBox();
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < 200 && IsWindowEnabled(ControlById(box, IDCANCEL)); ++i) Sleep(10);
  EXPECT_FALSE(IsWindowEnabled(ControlById(box, IDCANCEL)));
  Click(box, IDCANCEL);  // reaches the box even though the button is disabled
  Sleep(100);
  EXPECT_TRUE(IsWindowVisible(box));
  r.Release();
  EXPECT_EQ(r.p.Wait(20000), 0);
  EXPECT_THAT(r.u.Log(), Not(HasSubstr("null")));
}

TEST(DispatchRun, ClosingMainWindowDuringEngineCallEndsSilently) {
  UpdaterRun r;
  ASSERT_TRUE(r.Start("send 6 int 2\nuntil-file go 15000\nreturn 0\n",
                      Quiet({{ConfigSlot::ErrorFileName, "errors.txt"}})));
  ASSERT_NE(r.StatusBox(), nullptr);
  ASSERT_TRUE(r.WaitForLog("answer 6 "));
  std::vector<HWND> mains = WindowsOf(r.p.pid(), "CorvaneWClass", nullptr, true);
  ASSERT_EQ(mains.size(), 1u);
  PostMessageA(mains[0], WM_CLOSE, 0, 0);
  // No "Update Aborted" box waits for a click: the process ends by itself.
  EXPECT_EQ(r.p.Wait(20000), 1);
  EXPECT_THAT(r.u.Log(), HasSubstr("answer 21 null\nstopped\n"));
  EXPECT_EQ(r.ErrorFile(), "TALVEN Terminated by User");
}

TEST(DispatchRun, LongTextsAreCutAtTheirBuffers) {
  const std::string name(400, 'n');
  UpdaterRun r;
  ASSERT_TRUE(r.Start("send 12 text \"x\\n" + std::string(120, 'T') + "\"\nsend 12 text \"" +
                      std::string(500, 'S') + "\"\nsend 7 text \"" + name +
                      "\"\nuntil-file go 10000\nreturn 0\n"));
  HWND box = r.StatusBox();
  ASSERT_NE(box, nullptr);
  for (int i = 0; i < 200 && ControlText(box, IDC_STATUS_LINE).empty(); ++i) Sleep(10);
  EXPECT_EQ(ControlText(box, IDC_TITLE_LINE1), std::string(99, 'T'));
  EXPECT_EQ(ControlText(box, IDC_TITLE_LINE2), std::string(299, 'S'));
  EXPECT_EQ(ControlText(box, IDC_STATUS_LINE), "Processing: " + std::string(287, 'n'));
  r.Release();
  EXPECT_EQ(r.p.Wait(20000), 0);
}

TEST(DispatchRun, ErrorFileIsEmptiedByARunThatReachesTheEngine) {
  UpdaterRun r;
  std::string err;
  ASSERT_TRUE(r.Start("return 0\n", Quiet({{ConfigSlot::ErrorFileName, "errors.txt"},
                                           {ConfigSlot::ErrorFileDir, "0"}})));
  // Written just before the engine call: an earlier file from an older run would be replaced.
  EXPECT_EQ(r.p.Wait(20000), 0);
  ASSERT_TRUE(FileExists(r.u.dir + "errors.txt"));
  EXPECT_EQ(r.ErrorFile(), "");
}

TEST(DispatchRun, RunEndedBeforeTheEngineLeavesErrorFileUntouched) {
  ScriptedUpdater u;
  std::string err;
  ASSERT_TRUE(MakeScriptedUpdater(TestName(),
                                  {{ConfigSlot::IntroText, "Go on?"},
                                   {ConfigSlot::IntroCaption, "Intro"},
                                   {ConfigSlot::ErrorFileName, "errors.txt"}},
                                  "log engine.log\nreturn 0\n", &u, &err))
      << err;
  ASSERT_TRUE(WriteWholeFile(u.dir + "errors.txt", "older run"));
  Process p;
  ASSERT_TRUE(StartUpdater(u, "", &p));
  HWND intro = WaitForWindow(p.pid(), "#32770", "Intro");
  ASSERT_NE(intro, nullptr);
  Click(intro, IDCANCEL);
  EXPECT_EQ(p.Wait(20000), 1);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(u.dir + "errors.txt", &bytes));
  EXPECT_EQ(bytes, "older run");
}

TEST(DispatchRun, ErrorFileInTemporaryDirectory) {
  UpdaterRun r;
  ASSERT_TRUE(
      r.Start("send 3 text \"a\\nb\"\nreturn 0\n",
              Quiet({{ConfigSlot::ErrorFileName, "errors.txt"}, {ConfigSlot::ErrorFileDir, "3"}})));
  EXPECT_EQ(r.p.Wait(20000), 0);
  // The run's temporary folder is its own (see StartUpdater); the current folder has no file.
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(r.u.temp_dir() + "errors.txt", &bytes));
  EXPECT_EQ(bytes, "a\r\nb");
  EXPECT_FALSE(FileExists(r.u.dir + "errors.txt"));
}

}  // namespace
