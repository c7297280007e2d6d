// Runs of the real scripted updater that go through locating, the ConfirmDialog and the Options
// dialog as a user would, and check what reaches the engine's command line, the exit codes of every
// Cancel, the owners and the focus of the dialogs, and the Help button of the locate dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <ostream>
#include <string>

#include "tests/win/ui/ui_support.h"
#include "updater/resources/resource_ids.h"

namespace {

using S = velmora::ConfigSlot;
using uitest::UpdaterRun;

constexpr int kHelpButton = 1038;  // pshHelp of the open-file dialog

// Settings under which only the dialogs of these tests appear.
wintest::SlotOverrides LocateSlots() {
  return {{S::NoLocate, ""},
          {S::IntroText, ""},
          {S::FinalText, ""},
          {S::LocateTitle, "Locate Test"},
          {S::LocateFileName, "file"},
          {S::LocateHelpText, ""},
          {S::ConfirmTitle, "Confirm Test"},
          {S::ConfirmText, "Update in %s?"},
          {S::ExtraSwitchR, ""},
          {S::NoDelayCopy, ""},
          {S::DriveSearch, ""},
          {S::RebootMode, "W"}};
}

std::string WithoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

// What follows the quoted directory on the engine's command line.
std::string SwitchesAfter(const std::string& cmdline, const std::string& directory) {
  const std::string quoted = "\"" + directory + "\" ";
  const std::size_t at = cmdline.find(quoted);
  if (at == std::string::npos) return "<no directory in: " + cmdline + ">";
  return cmdline.substr(at + quoted.size());
}

bool Checked(HWND dialog, int id) {
  return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Locates `name` in the run's folder and returns the ConfirmDialog. Full paths only: Wine's dialog
// starts in the folder it last visited, which another test may have chosen.
HWND LocateAndConfirm(UpdaterRun& run, const std::string& name) {
  HWND locate = run.Window("Locate Test");
  if (!locate) return nullptr;
  uitest::ChooseFile(locate, run.dir() + name);
  return run.Window("Confirm Test");
}

struct TypedCase {
  const char* name;
  const char* typed;      // "<dir>" stands for the run's folder
  const char* directory;  // relative to the run's folder, or a drive root
};
// Test names show the case name only.
void PrintTo(const TypedCase& c, std::ostream* os) {
  *os << c.name;
}

class LocateTyped : public ::testing::TestWithParam<TypedCase> {};

TEST_P(LocateTyped, NameGivesItsDirectory) {
  const TypedCase& c = GetParam();
  UpdaterRun run;
  ASSERT_TRUE(run.Start(c.name, LocateSlots(), "return 0\n"));
  CreateDirectoryA((run.dir() + "sub").c_str(), nullptr);
  wintest::WriteWholeFile(run.dir() + "sub\\present.txt", "x");
  std::string typed = c.typed;
  if (typed.rfind("<dir>", 0) == 0) typed = run.dir() + typed.substr(5);
  const std::string expected =
      std::string(c.directory) == "Z:\\" ? c.directory : run.dir() + c.directory;
  HWND locate = run.Window("Locate Test");
  ASSERT_TRUE(locate);
  uitest::ChooseFile(locate, typed);
  HWND confirm = run.Window("Confirm Test");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(wintest::ControlText(confirm, IDC_CONFIRM_MESSAGE), "Update in " + expected + "?");
  wintest::Click(confirm, IDC_CONFIRM_YES);
  EXPECT_EQ(run.Wait(), 0);
  const std::string cmdline = run.Logged("cmdline");
  EXPECT_NE(cmdline.find(" \"" + expected + "\" "), std::string::npos) << cmdline;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocateTyped,
    ::testing::Values(TypedCase{"LocateExisting", "<dir>sub\\present.txt", "sub"},
                      TypedCase{"LocateAbsent", "<dir>sub\\absent.txt", "sub"},
                      TypedCase{"LocateRoot", "Z:\\velmora-absent-file.txt", "Z:\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Locate, DirectoryWhoseNameTheOemCodePageLacksGoesAsItsShortForm) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("LocateEuro", LocateSlots(), "return 0\n"));
  // "dl €": "€" is in the ANSI code page 1252, not in the OEM code page 437.
  const std::string dir = run.dir() + "dl \x80";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  ASSERT_TRUE(wintest::WriteWholeFile(dir + "\\present.txt", "x"));
  HWND locate = run.Window("Locate Test");
  ASSERT_TRUE(locate);
  uitest::ChooseFile(locate, dir + "\\present.txt");
  HWND confirm = run.Window("Confirm Test");
  ASSERT_TRUE(confirm);
  // The user sees the folder's real name.
  EXPECT_EQ(wintest::ControlText(confirm, IDC_CONFIRM_MESSAGE), "Update in " + dir + "?");
  wintest::Click(confirm, IDC_CONFIRM_YES);
  EXPECT_EQ(run.Wait(), 0);
  // The engine gets a name it can read back: the second quoted part, which names the folder.
  const std::string cmdline = run.Logged("cmdline");
  const std::size_t open = cmdline.find('"', cmdline.find('"', cmdline.find('"') + 1) + 1);
  ASSERT_NE(open, std::string::npos) << cmdline;
  const std::string passed = cmdline.substr(open + 1, cmdline.find('"', open + 1) - open - 1);
  for (char ch : passed) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << passed;
  char long_name[MAX_PATH] = {};
  ASSERT_GT(GetLongPathNameA(passed.c_str(), long_name, MAX_PATH), 0u) << passed;
  EXPECT_EQ(WithoutTrailingSlash(long_name), dir);
}

TEST(Locate, InitialDirectoryAndNameComeFromTheConfiguredName) {
  UpdaterRun run;
  auto slots = LocateSlots();
  const std::string dir = uitest::FullPath(wintest::ScratchDir("ui-LocateInitialDir")) + "inner";
  slots[S::LocateFileName] = dir + "\\tool.exe";
  CreateDirectoryA(dir.c_str(), nullptr);
  wintest::WriteWholeFile(dir + "\\marker.txt", "x");
  ASSERT_TRUE(run.Start("LocateInitialDirRun", slots, "return 0\n"));
  HWND locate = run.Window("Locate Test");
  ASSERT_TRUE(locate);
  const int field = GetDlgItem(locate, 1148) ? 1148 : 1152;
  EXPECT_EQ(wintest::ControlText(locate, field), "tool.exe");
  // A relative name is taken in the initial directory.
  uitest::ChooseFile(locate, "marker.txt");
  HWND confirm = run.Window("Confirm Test");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(wintest::ControlText(confirm, IDC_CONFIRM_MESSAGE), "Update in " + dir + "?");
  wintest::Click(confirm, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_FALSE(run.EngineRan());
}

TEST(Locate, CancelEndsTheRunWithOne) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("LocateCancel", LocateSlots(), "return 0\n"));
  HWND locate = run.Window("Locate Test");
  ASSERT_TRUE(locate);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(locate, kHelpButton)) &&
               IsWindowEnabled(GetDlgItem(locate, kHelpButton)))
      << "no Help button without LocateHelpText";
  wintest::Click(locate, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_FALSE(run.EngineRan());
}

TEST(Locate, HelpButtonShowsTheHelpTextWithTheOwnerRule) {
  for (const char* background : {"Hidden", "GRAY"}) {
    SCOPED_TRACE(background);
    UpdaterRun run;
    auto slots = LocateSlots();
    slots[S::Background] = background;
    slots[S::LocateHelpText] = "Pick any file in the tool's folder & go on.";
    slots[S::LocateHelpCaption] = "Locate Help";
    ASSERT_TRUE(run.Start(std::string("LocateHelp") + background, slots, "return 0\n"));
    HWND main_window = run.MainWindow();
    HWND locate = run.Window("Locate Test");
    ASSERT_TRUE(locate);
    // The open-file dialog is owned by MainWindow in both modes.
    EXPECT_EQ(uitest::OwnerOf(locate), main_window);
    HWND help_button = nullptr;
    for (int i = 0; i < 100 && !help_button; ++i, Sleep(50))
      help_button = GetDlgItem(locate, kHelpButton);
    ASSERT_TRUE(help_button);
    EXPECT_TRUE(IsWindowVisible(help_button));
    // What the dialog sends its owner when Help is pressed on Windows. Wine's dialog shows the
    // button but does not send the message, so the test sends it in the dialog's place.
    PostMessageA(main_window, RegisterWindowMessageA("commdlg_help"), 0, 0);
    HWND help = run.Window("Locate Help");
    ASSERT_TRUE(help);
    EXPECT_EQ(wintest::MessageBoxText(help), "Pick any file in the tool's folder & go on.");
    EXPECT_EQ(wintest::ButtonIds(help), std::vector<int>{IDOK});
    const bool hidden = std::string(background) == "Hidden";
    EXPECT_EQ(uitest::OwnerOf(help), hidden ? nullptr : main_window);
    wintest::Click(help, IDOK);
    ASSERT_TRUE(uitest::WaitGone(help));
    wintest::Click(locate, IDCANCEL);
    EXPECT_EQ(run.Wait(), 1);
  }
}

TEST(Confirm, CancelEndsTheRunWithOneAndOwnerFollowsTheMode) {
  for (const char* background : {"Hidden", "GRAY"}) {
    SCOPED_TRACE(background);
    UpdaterRun run;
    auto slots = LocateSlots();
    slots[S::Background] = background;
    ASSERT_TRUE(run.Start(std::string("ConfirmCancel") + background, slots, "return 0\n"));
    HWND confirm = LocateAndConfirm(run, "a.txt");
    ASSERT_TRUE(confirm);
    const bool hidden = std::string(background) == "Hidden";
    EXPECT_EQ(uitest::OwnerOf(confirm), hidden ? nullptr : run.MainWindow());
    wintest::Click(confirm, IDCANCEL);
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_FALSE(run.EngineRan());
  }
}

TEST(Confirm, MessageIsFormattedSafelyAndCut) {
  UpdaterRun run;
  auto slots = LocateSlots();
  // Conversions other than the one "%s" must show as they stand and read no argument.
  slots[S::ConfirmText] = "%d/%s/%s/%x/100%%/" + std::string(240, 'x');
  ASSERT_TRUE(run.Start("ConfirmFormat", slots, "return 0\n"));
  HWND confirm = LocateAndConfirm(run, "a.txt");
  ASSERT_TRUE(confirm);
  const std::string dir = WithoutTrailingSlash(run.dir());
  const std::string full = "%d/" + dir + "/%s/%x/100%/" + std::string(240, 'x');
  EXPECT_EQ(wintest::ControlText(confirm, IDC_CONFIRM_MESSAGE), full.substr(0, 259));
  wintest::Click(confirm, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
}

TEST(Confirm, WidthAndPrecisionOfTheDirectoryAreHonoured) {
  UpdaterRun run;
  auto slots = LocateSlots();
  slots[S::ConfirmText] = "[%-300.12hs] %s";
  ASSERT_TRUE(run.Start("ConfirmWidth", slots, "return 0\n"));
  HWND confirm = LocateAndConfirm(run, "a.txt");
  ASSERT_TRUE(confirm);
  // Cut to 12 characters, padded to the message's 259 (the width is clamped), the rest cut.
  const std::string dir = WithoutTrailingSlash(run.dir());
  const std::string expected = "[" + dir.substr(0, 12) + std::string(258 - 12, ' ');
  EXPECT_EQ(wintest::ControlText(confirm, IDC_CONFIRM_MESSAGE), expected);
  wintest::Click(confirm, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
}

TEST(Confirm, WithoutChangeableOptionsTheButtonIsOff) {
  UpdaterRun run;
  auto slots = LocateSlots();
  slots[S::OptionsChangeable] = "";
  ASSERT_TRUE(run.Start("ConfirmNoOptions", slots, "return 0\n"));
  HWND confirm = LocateAndConfirm(run, "a.txt");
  ASSERT_TRUE(confirm);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(confirm, IDC_CHANGE_OPTIONS)));
  wintest::Click(confirm, IDC_CONFIRM_YES);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(run.EngineRan());
}

TEST(Options, ChangesReachTheEngineAndCancelDiscardsItsOwn) {
  UpdaterRun run;
  auto slots = LocateSlots();
  slots[S::OptionsOn] = "iu";
  slots[S::OptionsChangeable] = "bcdeipstu";
  slots[S::OptionsNotPassed] = "";
  ASSERT_TRUE(run.Start("OptionsChange", slots, "return 0\n"));
  HWND confirm = LocateAndConfirm(run, "a.txt");
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(confirm, IDC_CHANGE_OPTIONS)));

  wintest::Click(confirm, IDC_CHANGE_OPTIONS);
  HWND options = run.Window("Options");
  ASSERT_TRUE(options);
  EXPECT_EQ(uitest::OwnerOf(options), confirm);
  // The values at start: "i" and "u" from OptionsOn; "t" is ticked because it is inverted.
  const std::map<int, bool> at_start = {{IDC_OPT_BACKUP, false},     {IDC_OPT_CONFIRM, false},
                                        {IDC_OPT_ERRORFILE, false},  {IDC_OPT_IGNOREMISSING, true},
                                        {IDC_OPT_PATHSEARCH, false}, {IDC_OPT_SUBDIRSEARCH, false},
                                        {IDC_OPT_TIMEZONE, true},    {IDC_OPT_UNDO, true}};
  for (auto [id, ticked] : at_start) EXPECT_EQ(Checked(options, id), ticked) << id;
  EXPECT_EQ(wintest::ControlText(options, IDC_DRIVE_EDIT), "");
  wintest::SetCheck(options, IDC_OPT_BACKUP, true);
  wintest::SetCheck(options, IDC_OPT_UNDO, false);
  wintest::SetCheck(options, IDC_OPT_TIMEZONE, false);
  wintest::SetControlText(options, IDC_DRIVE_EDIT, "d: e;x");
  wintest::Click(options, IDOK);
  ASSERT_TRUE(uitest::WaitGone(options));

  // A second opening starts from what OK stored; its Cancel throws away only its own changes.
  wintest::Click(confirm, IDC_CHANGE_OPTIONS);
  options = run.Window("Options");
  ASSERT_TRUE(options);
  EXPECT_TRUE(Checked(options, IDC_OPT_BACKUP));
  EXPECT_FALSE(Checked(options, IDC_OPT_UNDO));
  EXPECT_FALSE(Checked(options, IDC_OPT_TIMEZONE));
  EXPECT_EQ(wintest::ControlText(options, IDC_DRIVE_EDIT), "D:E:X:");
  wintest::SetCheck(options, IDC_OPT_ERRORFILE, true);
  wintest::SetControlText(options, IDC_DRIVE_EDIT, "q");
  wintest::Click(options, IDCANCEL);
  ASSERT_TRUE(uitest::WaitGone(options));

  wintest::Click(confirm, IDC_CONFIRM_YES);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(SwitchesAfter(run.Logged("cmdline"), WithoutTrailingSlash(run.dir())),
            "/b /noc /noe /i /nop /nos /t /nou /nom /dDEX ");
}

struct EnabledCase {
  const char* name;
  const char* changeable;
  const char* drive_search;
  const char* enabled_boxes;  // letters whose check box is enabled
  bool edit_enabled;
};
// Test names show the case name only.
void PrintTo(const EnabledCase& c, std::ostream* os) {
  *os << c.name;
}

class OptionsEnabled : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(OptionsEnabled, FollowsTheChangeableLettersAndDriveSearch) {
  const EnabledCase& c = GetParam();
  const std::pair<char, int> boxes[] = {{'b', IDC_OPT_BACKUP},     {'c', IDC_OPT_CONFIRM},
                                        {'e', IDC_OPT_ERRORFILE},  {'i', IDC_OPT_IGNOREMISSING},
                                        {'p', IDC_OPT_PATHSEARCH}, {'s', IDC_OPT_SUBDIRSEARCH},
                                        {'t', IDC_OPT_TIMEZONE},   {'u', IDC_OPT_UNDO}};
  UpdaterRun run;
  auto slots = LocateSlots();
  slots[S::OptionsOn] = "iu";
  slots[S::OptionsChangeable] = c.changeable;
  slots[S::DriveSearch] = c.drive_search;
  ASSERT_TRUE(run.Start(c.name, slots, "return 0\n"));
  HWND confirm = LocateAndConfirm(run, "a.txt");
  ASSERT_TRUE(confirm);
  wintest::Click(confirm, IDC_CHANGE_OPTIONS);
  HWND options = run.Window("Options");
  ASSERT_TRUE(options);
  for (auto [letter, id] : boxes) {
    const bool want = std::string(c.enabled_boxes).find(letter) != std::string::npos;
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(options, id)) != 0, want) << letter;
  }
  // Disabled boxes still show their values.
  EXPECT_TRUE(Checked(options, IDC_OPT_IGNOREMISSING));
  EXPECT_TRUE(Checked(options, IDC_OPT_UNDO));
  EXPECT_EQ(IsWindowEnabled(GetDlgItem(options, IDC_DRIVE_EDIT)) != 0, c.edit_enabled);
  wintest::SetControlText(options, IDC_DRIVE_EDIT, "xy");
  wintest::Click(options, IDOK);
  ASSERT_TRUE(uitest::WaitGone(options));
  wintest::Click(confirm, IDC_CONFIRM_YES);
  EXPECT_EQ(run.Wait(), 0);
  const std::string cmdline = run.Logged("cmdline");
  // Typed drives go on the line only without DriveSearch; DriveSearch "*" gives "/d**".
  const bool search = c.drive_search[0] != '\0';
  EXPECT_EQ(cmdline.find("/dXY ") != std::string::npos, !search) << cmdline;
  EXPECT_EQ(cmdline.find("/d** ") != std::string::npos, search) << cmdline;
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionsEnabled,
                         ::testing::Values(EnabledCase{"OptionsBU", "bu", "", "bu", false},
                                           EnabledCase{"OptionsD", "d", "", "", true},
                                           EnabledCase{"OptionsStarB", "b", "*", "b", true},
                                           EnabledCase{"OptionsOddLetters", "zq#m", "", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, CancelInTheConfirmDialogAfterOptionsStillEndsWithOne) {
  UpdaterRun run;
  auto slots = LocateSlots();
  slots[S::OptionsChangeable] = "b";
  ASSERT_TRUE(run.Start("OptionsThenCancel", slots, "return 0\n"));
  HWND confirm = LocateAndConfirm(run, "a.txt");
  ASSERT_TRUE(confirm);
  wintest::Click(confirm, IDC_CHANGE_OPTIONS);
  HWND options = run.Window("Options");
  ASSERT_TRUE(options);
  // Escape in the Options dialog is its Cancel.
  PostMessageA(GetDlgItem(options, IDOK), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(uitest::WaitGone(options));
  EXPECT_TRUE(IsWindowVisible(confirm));
  wintest::Click(confirm, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_FALSE(run.EngineRan());
}

}  // namespace
