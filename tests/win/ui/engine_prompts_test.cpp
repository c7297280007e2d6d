// Whole runs of the scripted updater in which the engine asks for a password (id 15), a disk (17),
// a location confirmation (19) and a find (20): the dialogs answered with OK, Yes, No and Cancel,
// and the answers the engine receives; and MainWindow closed while the engine works.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/win/ui/ui_support.h"
#include "updater/resources/resource_ids.h"

namespace {

using S = velmora::ConfigSlot;
using uitest::UpdaterRun;

wintest::SlotOverrides EngineSlots(const char* background = "Hidden") {
  return {{S::Background, background},
          {S::NoLocate, "Yes"},
          {S::IntroText, ""},
          {S::FinalText, ""},
          {S::WindowTitle, "Engine Test"},
          {S::RebootMode, "I"},
          {S::FindFilter, "All Files&*.*&"}};
}

// Waits until the engine has logged a line that starts with `head`.
bool WaitForLog(const UpdaterRun& run, const std::string& head, DWORD timeout_ms = 15000) {
  const DWORD start = GetTickCount();
  for (;;) {
    for (const auto& line : run.LogLines())
      if (line.rfind(head, 0) == 0) return true;
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(20);
  }
}

// The "Update Aborted" message box (its caption is empty, as the status box's may be too).
HWND AbortedBox(const UpdaterRun& run, DWORD timeout_ms = 15000) {
  const DWORD start = GetTickCount();
  do {
    for (HWND w : wintest::WindowsOf(run.pid(), "#32770", ""))
      if (wintest::MessageBoxText(w) == "Update Aborted") return w;
    Sleep(20);
  } while (GetTickCount() - start < timeout_ms);
  return nullptr;
}

// True when some file the run wrote (the engine's own log aside) holds `secret`.
bool AnyFileHolds(const std::string& dir, const std::string& secret) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const std::string name = fd.cFileName;
    if (name == "." || name == ".." || name == "engine.log" ||
        (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    std::string bytes;
    if (wintest::ReadWholeFile(dir + name, &bytes) && bytes.find(secret) != std::string::npos)
      found = true;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

TEST(EnginePrompts, AnswersReachTheEngine) {
  UpdaterRun run;
  auto slots = EngineSlots();
  slots[S::ErrorFileName] = "errors.txt";
  ASSERT_TRUE(run.Start("EnginePromptsAnswers", slots,
                        "send 6 int 1\n"
                        "send 15\n"
                        "send 17 text \"Insert disk 2 \\x82\"\n"
                        "send 19 pair \"Velmora Tool\" \"C:\\\\Found\"\n"
                        "send 19 pair \"Velmora Tool\" \"D:\\\\Other\"\n"
                        "send 20 texts \"Velmora Tool\" \"tool.exe\"\n"
                        "send 8\n"
                        "return 0\n"));
  CreateDirectoryA((run.dir() + "found").c_str(), nullptr);
  wintest::WriteWholeFile(run.dir() + "found\\tool.exe", "x");

  HWND dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::OwnerOf(dlg), nullptr);  // hidden mode
  wintest::SetControlText(dlg, IDC_PASSWORD_EDIT, "Corvane-9 pw");
  wintest::Click(dlg, IDOK);

  dlg = run.Window("Disk Change");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(wintest::ControlText(dlg, IDC_DISK_PROMPT), "Insert disk 2 \x82");  // not converted
  wintest::Click(dlg, IDOK);

  dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(wintest::ControlText(dlg, IDC_FOUND_WHAT), "Velmora Tool");
  EXPECT_EQ(wintest::ControlText(dlg, IDC_FOUND_WHERE), "C:\\Found");
  wintest::Click(dlg, IDOK);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(wintest::ControlText(dlg, IDC_FOUND_WHERE), "D:\\Other");
  wintest::Click(dlg, IDC_CONFIRMATION_NO);

  dlg = run.Window("Find Velmora Tool");
  ASSERT_TRUE(dlg);
  uitest::ChooseFile(dlg, run.dir() + "found\\tool.exe");
  EXPECT_EQ(run.Wait(), 0);

  EXPECT_EQ(run.Answers(15), std::vector<std::string>{"\"Corvane-9 pw\""});
  EXPECT_EQ(run.Answers(19), (std::vector<std::string>{"\"Y\"", "\"N\""}));
  std::string found_dir;
  for (char c : run.dir() + "found") {
    if (c == '\\') found_dir += '\\';
    found_dir += c;
  }
  EXPECT_EQ(run.Answers(20), std::vector<std::string>{"\"" + found_dir + "\""});
  ASSERT_EQ(run.Answers(17).size(), 1u);
  EXPECT_NE(run.Answers(17)[0], "null");
  // The password reaches the engine and nothing else: no file of the run holds it.
  EXPECT_FALSE(AnyFileHolds(run.dir(), "Corvane-9 pw"));
}

struct CancelCase {
  const char* name;
  const char* send;
  const char* caption;
};
// Test names show the case name only.
void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class EngineCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(EngineCancel, StopsTheEngine) {
  const CancelCase& c = GetParam();
  UpdaterRun run;
  ASSERT_TRUE(run.Start(std::string("EngineCancel") + c.name, EngineSlots(),
                        std::string("send 6 int 1\n") + c.send + "\nreturn 0\n"));
  HWND dlg = run.Window(c.caption);
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDCANCEL);
  // The stop is reported after the call, then the run ends with 1.
  HWND aborted = AbortedBox(run);
  ASSERT_TRUE(aborted);
  wintest::Click(aborted, IDOK);
  EXPECT_EQ(run.Wait(), 1);
  const int id = std::atoi(c.send + 5);
  EXPECT_EQ(run.Answers(id), std::vector<std::string>{"null"});
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, EngineCancel,
    ::testing::Values(CancelCase{"Password", "send 15", "Enter Password"},
                      CancelCase{"Disk", "send 17 text \"Disk 3\"", "Disk Change"},
                      CancelCase{"Confirmation", "send 19 pair \"a\" \"b\"",
                                 "Location Confirmation"},
                      CancelCase{"Find", "send 20 texts \"Thing\" \"thing.exe\"", "Find Thing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnginePrompts, ConfirmationCancelledWithNothingLeftAnswersTheOldAnswer) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("EngineConfirmationKeeps", EngineSlots(),
                        "send 19 pair \"a\" \"b\"\nsend 19 pair \"a\" \"b\"\nreturn 0\n"));
  HWND dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDC_CONFIRMATION_NO);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDCANCEL);
  HWND aborted = AbortedBox(run);
  ASSERT_TRUE(aborted);
  wintest::Click(aborted, IDOK);
  EXPECT_EQ(run.Wait(), 1);
  // No files were counted, so the engine is not stopped; Cancel left "N" in place.
  EXPECT_EQ(run.Answers(19), (std::vector<std::string>{"\"N\"", "\"N\""}));
}

TEST(MainWindowClose, DuringTheEngineCallWaitsForTheEngineAndEndsSilently) {
  UpdaterRun run;
  ASSERT_TRUE(
      run.Start("EngineCloseWaits", EngineSlots("GRAY"), "until-file go.flag 8000\nreturn 0\n"));
  ASSERT_TRUE(WaitForLog(run, "wait"));
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  PostMessageA(main_window, WM_CLOSE, 0, 0);
  // Nothing stops an engine that has no files left: the window stays until it returns.
  ASSERT_TRUE(WaitForLog(run, "answer 21"));
  Sleep(300);
  EXPECT_TRUE(IsWindow(main_window));
  EXPECT_EQ(run.Wait(0), -1000) << "the run ended while the engine was still working";
  wintest::WriteWholeFile(run.dir() + "go.flag", "");
  // A close during the call ends the run with 1 and without "Update Aborted".
  const DWORD start = GetTickCount();
  bool aborted_box = false;
  long code = -1000;
  while ((code = run.Wait(20)) == -1000 && GetTickCount() - start < 15000)
    aborted_box = aborted_box || AbortedBox(run, 0) != nullptr;
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(aborted_box);
  EXPECT_NE(run.Logged("cmdline"), "");
  EXPECT_EQ(run.LogLines().back(), "result 0");
}

TEST(MainWindowClose, DuringTheEngineCallWithFilesLeftStopsTheEngine) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("EngineCloseStops", EngineSlots("GRAY"),
                        "send 6 int 2\nuntil-file never.flag 8000\nreturn 0\n"));
  ASSERT_TRUE(WaitForLog(run, "answer 6"));
  HWND main_window = run.MainWindow();
  ASSERT_TRUE(main_window);
  PostMessageA(main_window, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Wait(), 1);
  const auto lines = run.LogLines();
  bool stopped = false;
  for (const auto& line : lines) stopped = stopped || line == "stopped";
  EXPECT_TRUE(stopped);
}

}  // namespace
