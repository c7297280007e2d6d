// The three prompt dialogs and the find dialog, opened by the prompt harness (the updater's own
// dialog code without the engine around it): what each leaves in its answer buffer, when it sets
// AbortRequested, its texts and owner, Enter and Escape, and the password wipe.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/ui/ui_support.h"
#include "updater/resources/resource_ids.h"

namespace {

using S = velmora::ConfigSlot;
using uitest::UpdaterRun;

constexpr const char* kHarness = "ui-prompt-harness.exe";

// Gives one entry for each harness command, in argument order. Call it after run.Wait(), since the
// last line is certain to be there only once the harness has exited. If nothing could be read the
// result is empty, and the size checks in the tests fail.
std::vector<std::string> HarnessLines(const UpdaterRun& run) {
  std::string bytes;
  wintest::ReadWholeFile(run.dir() + "harness.out", &bytes);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    // A last line without a newline runs to the end of the data; at then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    // The harness writes in text mode, which ends lines with \r\n on Windows, while this reader
    // splits at \n alone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// Tests that expect the main window as the dialog's owner pass "GRAY"; the others keep "Hidden".
wintest::SlotOverrides Slots(const char* background = "Hidden") {
  return {{S::Background, background}, {S::FindFilter, "All Files&*.*&"}};
}

// With a start position of 0, rfind can match only at index 0, so this is a plain prefix test.
bool StartsWith(const std::string& s, const std::string& head) {
  return s.rfind(head, 0) == 0;
}

// The key is posted to the control, not sent, so that it passes through the dialog's message loop.
// That is where Enter becomes the default button and Escape becomes IDCANCEL; a sent message would
// go straight to the control's window procedure.
void PressKey(HWND control, WPARAM key) {
  PostMessageA(control, WM_KEYDOWN, key, 0);
  // Bits 30 and 31 mark a key that was down and is now being released, as in a real WM_KEYUP.
  PostMessageA(control, WM_KEYUP, key, 0xC0000000);
}

TEST(PasswordDialog, AnswersAreTypedTextEmptyOnCancelAndWiped) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("PromptPassword", Slots(), "", kHarness,
                        "password password password password wipe"));
  // OK hands over the text as typed.
  HWND dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::OwnerOf(dlg), nullptr);
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(dlg, IDC_PASSWORD_EDIT), GWL_STYLE) & ES_PASSWORD);
  wintest::SetControlText(dlg, IDC_PASSWORD_EDIT, "s3cret \xE9 pass");
  wintest::Click(dlg, IDOK);
  // The next dialog has the same caption, so this one must be gone first, or the search could find
  // the old window again.
  ASSERT_TRUE(uitest::WaitGone(dlg));
  // The second time the edit starts empty; Enter acts as OK.
  dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  // PasswordBuffer still holds the first answer at this point, in the same process; it must not be
  // shown in the new edit.
  EXPECT_EQ(wintest::ControlText(dlg, IDC_PASSWORD_EDIT), "");
  wintest::SetControlText(dlg, IDC_PASSWORD_EDIT, "second");
  PressKey(GetDlgItem(dlg, IDC_PASSWORD_EDIT), VK_RETURN);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  // Over 259 characters: cut to the first 259.
  dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  // This is 264 characters, so the last five, "bcdef", have to be missing from the log.
  wintest::SetControlText(dlg, IDC_PASSWORD_EDIT, std::string(259, 'a') + "bcdef");
  wintest::Click(dlg, IDOK);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  // Escape is Cancel: empty answer even after earlier ones, and the run is to stop.
  dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  wintest::SetControlText(dlg, IDC_PASSWORD_EDIT, "typed then cancelled");
  PressKey(GetDlgItem(dlg, IDC_PASSWORD_EDIT), VK_ESCAPE);
  // The wipe that follows opens no window, so waiting for the exit covers it too.
  EXPECT_EQ(run.Wait(), 0);
  const auto lines = HarnessLines(run);
  ASSERT_EQ(lines.size(), 5u);
  // The harness logs the byte E9 as the four characters \xE9, hence the doubled backslash in this
  // literal.
  EXPECT_TRUE(StartsWith(lines[0], "password 1 abort=0 password=\"s3cret \\xE9 pass\" "))
      << lines[0];
  EXPECT_TRUE(StartsWith(lines[1], "password 1 abort=0 password=\"second\" ")) << lines[1];
  // nonzero counts over the whole buffer, so 259 also shows that nothing is left behind the cut
  // text.
  EXPECT_NE(lines[2].find("password=\"" + std::string(259, 'a') + "\" nonzero=259 "),
            std::string::npos);
  // The buffer held 259 characters before this request. nonzero=0 shows that the cancel cleared
  // them all, where an empty password alone would need only a zero first byte.
  EXPECT_TRUE(StartsWith(lines[3], "password 0 abort=1 password=\"\" nonzero=0 ")) << lines[3];
  // The -1 is the harness's starting value, kept by commands that store no dialog result.
  EXPECT_TRUE(StartsWith(lines[4], "wipe -1 abort=0 password=\"\" nonzero=0 ")) << lines[4];
}

// In the test above the wipe follows a cancel that has already emptied the buffer. Here it follows
// an accepted password, so there is something to clear.
TEST(PasswordDialog, WipeClearsEveryByte) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("PromptWipe", Slots(), "", kHarness, "password wipe"));
  HWND dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  wintest::SetControlText(dlg, IDC_PASSWORD_EDIT, "hunter2");
  wintest::Click(dlg, IDOK);
  EXPECT_EQ(run.Wait(), 0);
  const auto lines = HarnessLines(run);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("password=\"hunter2\" nonzero=7 "), std::string::npos);
  // Zeroing only the first byte would also log an empty password, but with nonzero=6 for this
  // seven-letter word.
  EXPECT_NE(lines[1].find("password=\"\" nonzero=0 "), std::string::npos);
}

TEST(PromptDialogs, OwnedByMainWindowInNormalMode) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("PromptOwner", Slots("GRAY"), "", kHarness, "disk x"));
  HWND dlg = run.Window("Disk Change");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::OwnerOf(dlg), run.MainWindow());
  wintest::Click(dlg, IDOK);
  EXPECT_EQ(run.Wait(), 0);
}

TEST(DiskChangeDialog, ShowsThePromptUnchangedAndCancelStops) {
  UpdaterRun run;
  const std::string prompt = "Insert disk 2 of \xE9t\xE9";
  // The quotes keep the prompt a single argument. Without them the harness would take "Insert" as
  // the prompt and go on to read the later word "disk" as a new command.
  ASSERT_TRUE(
      run.Start("PromptDisk", Slots(), "", kHarness, "disk \"" + prompt + "\" disk \"again\""));
  HWND dlg = run.Window("Disk Change");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(wintest::ControlText(dlg, IDC_DISK_PROMPT), prompt);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDC_DISK_PROMPT)));
  wintest::Click(dlg, IDOK);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  dlg = run.Window("Disk Change");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(wintest::ControlText(dlg, IDC_DISK_PROMPT), "again");
  wintest::Click(dlg, IDCANCEL);
  EXPECT_EQ(run.Wait(), 0);
  const auto lines = HarnessLines(run);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(StartsWith(lines[0], "disk 1 abort=0 ")) << lines[0];
  EXPECT_TRUE(StartsWith(lines[1], "disk 0 abort=1 ")) << lines[1];
}

// Yes and No both return 1 without an abort, so only the answer letter tells them apart. The
// cancel comes last because it needs an earlier answer to show that it leaves one alone.
TEST(ConfirmationDialog, YesNoAndCancelLeaveTheirAnswers) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("PromptConfirm", Slots(), "", kHarness,
                        "confirm Tool \"C:\\Found \xE9\" confirm a b confirm a b"));
  HWND dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(wintest::ControlText(dlg, IDC_FOUND_WHAT), "Tool");
  EXPECT_EQ(wintest::ControlText(dlg, IDC_FOUND_WHERE), "C:\\Found \xE9");
  PressKey(GetDlgItem(dlg, IDOK), VK_RETURN);  // Enter is Yes
  ASSERT_TRUE(uitest::WaitGone(dlg));
  dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDC_CONFIRMATION_NO);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDCANCEL);
  EXPECT_EQ(run.Wait(), 0);
  const auto lines = HarnessLines(run);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("confirm 1 abort=0 "), std::string::npos);
  EXPECT_NE(lines[0].find("answer=\"Y\""), std::string::npos);
  EXPECT_NE(lines[1].find("confirm 1 abort=0 "), std::string::npos);
  EXPECT_NE(lines[1].find("answer=\"N\""), std::string::npos);
  // Cancel keeps the earlier answer.
  EXPECT_NE(lines[2].find("confirm 0 abort=1 "), std::string::npos);
  // This "N" comes from the second request; the cancelled third one wrote nothing over it.
  EXPECT_NE(lines[2].find("answer=\"N\""), std::string::npos);
}

// With no earlier request in the process there is no answer to keep, so the cancel must leave the
// buffer as empty as it was at the start.
TEST(ConfirmationDialog, CancelAtTheFirstRequestLeavesTheAnswerEmpty) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("PromptConfirmCancel", Slots(), "", kHarness, "confirm a b"));
  HWND dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  PressKey(GetDlgItem(dlg, IDOK), VK_ESCAPE);
  EXPECT_EQ(run.Wait(), 0);
  const auto lines = HarnessLines(run);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("confirm 0 abort=1 "), std::string::npos);
  EXPECT_NE(lines[0].find("answer=\"\""), std::string::npos);
}

TEST(FindDialog, ChosenFileGivesFoundDirectoryAndCancelKeepsIt) {
  UpdaterRun run;
  // Names are appended to base directly, so it has to end with a backslash.
  const std::string base = uitest::FullPath(wintest::ScratchDir("ui-FindBase"));
  CreateDirectoryA((base + "located").c_str(), nullptr);
  wintest::WriteWholeFile(base + "located\\marker.txt", "x");
  auto slots = Slots("GRAY");
  // The help text is filled in on purpose, so that a missing Help button is the find dialog's own
  // doing and not the result of an empty slot.
  slots[S::LocateHelpText] = "help that the find dialog must not offer";
  // The log lines are 0 for the cancelled find, 1 for located, 2 for the chosen file and 3 for the
  // last cancel. The quoted folder has no trailing backslash, which would escape the closing quote
  // on the command line.
  ASSERT_TRUE(run.Start("PromptFind", slots, "", kHarness,
                        "find Tool x.exe located \"" + base +
                            "located\" find Tool tool.exe "
                            "find Other other.exe"));
  // The first request is cancelled: FoundDirectory stays empty.
  HWND dlg = run.Window("Find Tool");
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDCANCEL);
  ASSERT_TRUE(uitest::WaitGone(dlg));
  // The second starts in LocatedDirectory with the suggested name and has no Help button.
  dlg = run.Window("Find Tool");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::OwnerOf(dlg), run.MainWindow());
  // The file name field can have either id, so the one that exists in this dialog is used.
  const int field = GetDlgItem(dlg, 1148) ? 1148 : 1152;
  EXPECT_EQ(wintest::ControlText(dlg, field), "tool.exe");
  HWND help = GetDlgItem(dlg, 1038);
  // Passes both when there is no such button and when it exists but is hidden.
  EXPECT_FALSE(help && IsWindowVisible(help));
  // The name has no folder, so the directory expected in the log comes out only if the dialog is
  // showing LocatedDirectory.
  uitest::ChooseFile(dlg, "marker.txt");
  ASSERT_TRUE(uitest::WaitGone(dlg));
  // The third is cancelled: the earlier answer stays.
  dlg = run.Window("Find Other");
  ASSERT_TRUE(dlg);
  wintest::Click(dlg, IDCANCEL);
  EXPECT_EQ(run.Wait(), 0);
  const auto lines = HarnessLines(run);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("find -1 abort=1 "), std::string::npos);
  EXPECT_NE(lines[0].find("found=\"\""), std::string::npos);
  std::string escaped_dir;
  // Doubles backslashes as the harness's Escape does, so C:\a becomes C:\\a. Other escapes are not
  // reproduced, so the scratch path must be printable ASCII.
  for (char c : base + "located") {
    if (c == '\\') escaped_dir += '\\';
    escaped_dir += c;
  }
  EXPECT_NE(lines[2].find("find -1 abort=0 "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("found=\"" + escaped_dir + "\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("find -1 abort=1 "), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("found=\"" + escaped_dir + "\""), std::string::npos) << lines[3];
}

}  // namespace
