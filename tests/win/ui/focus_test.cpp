// Where the keyboard focus goes in the ConfirmDialog, the Options dialog and the prompt dialogs.
// Focus belongs to the foreground, so these tests run alone (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/win/ui/ui_support.h"
#include "updater/resources/resource_ids.h"

namespace {

using S = velmora::ConfigSlot;
using uitest::UpdaterRun;

// The two captions given here are the ones ToConfirm waits for, so they have to change together.
// The tests pass an empty changeable list for the case without option changes and "b" for the case
// that opens the Options dialog.
wintest::SlotOverrides ConfirmSlots(const char* changeable) {
  return {{S::NoLocate, ""},
          {S::IntroText, ""},
          {S::FinalText, ""},
          {S::LocateTitle, "Locate Test"},
          {S::ConfirmTitle, "Confirm Test"},
          {S::OptionsChangeable, changeable}};
}

// Picks a.txt in the run's own folder to get past the locate dialog. Returns null if either window
// fails to appear, so callers assert on the handle before using it.
HWND ToConfirm(UpdaterRun& run) {
  HWND locate = run.Window("Locate Test");
  if (!locate) return nullptr;
  uitest::ChooseFile(locate, run.dir() + "a.txt");
  return run.Window("Confirm Test");
}

TEST(ConfirmFocus, YesWhenOptionsCannotBeChanged) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("FocusConfirm", ConfirmSlots(""), "return 0\n"));
  HWND confirm = ToConfirm(run);
  ASSERT_TRUE(confirm);
  // The focus moves in another process and in its own time, so the test waits for the wanted
  // control and then compares what the wait returned.
  EXPECT_EQ(uitest::WaitForFocus(confirm, GetDlgItem(confirm, IDC_CONFIRM_YES)),
            GetDlgItem(confirm, IDC_CONFIRM_YES));
  wintest::Click(confirm, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
}

TEST(ConfirmFocus, OptionsStartsOnOkAndYesHasTheFocusAfterIt) {
  UpdaterRun run;
  ASSERT_TRUE(run.Start("FocusOptions", ConfirmSlots("b"), "return 0\n"));
  HWND confirm = ToConfirm(run);
  ASSERT_TRUE(confirm);
  // Both ways out of Options are tried in one run. The ConfirmDialog stays open between the
  // passes, so the second pass begins with the focus already on "Yes" and has to move it away
  // again.
  for (int button : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(button);
    // Focus on Cancel first: the dialog manager would give it back, so only the ConfirmDialog's
    // own rule puts the focus on "Yes" after the Options dialog.
    PostMessageA(confirm, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(confirm, IDCANCEL)),
                 TRUE);
    // The message above is only posted, so the move must be seen to have happened before Options
    // opens. Without this the check for "Yes" at the end of the pass could succeed with the focus
    // never having left it.
    ASSERT_EQ(uitest::WaitForFocus(confirm, GetDlgItem(confirm, IDCANCEL)),
              GetDlgItem(confirm, IDCANCEL));
    wintest::Click(confirm, IDC_CHANGE_OPTIONS);
    HWND options = run.Window("Options");
    ASSERT_TRUE(options);
    EXPECT_EQ(uitest::WaitForFocus(options, GetDlgItem(options, IDOK)), GetDlgItem(options, IDOK));
    wintest::Click(options, button);
    ASSERT_TRUE(uitest::WaitGone(options));
    EXPECT_EQ(uitest::WaitForFocus(confirm, GetDlgItem(confirm, IDC_CONFIRM_YES)),
              GetDlgItem(confirm, IDC_CONFIRM_YES));
  }
  wintest::Click(confirm, IDCANCEL);
  EXPECT_EQ(run.Wait(), 1);
}

TEST(PromptFocus, EachDialogFocusesItsOwnControl) {
  UpdaterRun run;
  // The harness opens its dialogs in argument order, each one only after the one before is
  // answered. "text" is the disk prompt, and "a" and "b" are the two texts of the confirmation.
  ASSERT_TRUE(run.Start("FocusPrompts", {{S::Background, "Hidden"}}, "", "ui-prompt-harness.exe",
                        "password disk text confirm a b"));
  HWND dlg = run.Window("Enter Password");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::WaitForFocus(dlg, GetDlgItem(dlg, IDC_PASSWORD_EDIT)),
            GetDlgItem(dlg, IDC_PASSWORD_EDIT));
  wintest::Click(dlg, IDOK);
  dlg = run.Window("Disk Change");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::WaitForFocus(dlg, GetDlgItem(dlg, IDOK)), GetDlgItem(dlg, IDOK));
  wintest::Click(dlg, IDOK);
  dlg = run.Window("Location Confirmation");
  ASSERT_TRUE(dlg);
  EXPECT_EQ(uitest::WaitForFocus(dlg, GetDlgItem(dlg, IDOK)), GetDlgItem(dlg, IDOK));
  wintest::Click(dlg, IDOK);
  // The harness returns 0 whatever the answers were; 100 and 101 mean that it could not create its
  // main window or its output file.
  EXPECT_EQ(run.Wait(), 0);
}

}  // namespace
