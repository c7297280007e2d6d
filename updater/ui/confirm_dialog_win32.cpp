// The ConfirmDialog, which asks whether to go on with the update in the located directory, and
// behind its "Change Options" button the Options dialog, where the user may change the engine
// options the configuration allows and the drives to search.
#include <cstring>

#include "app/locate.h"
#include "config/config.h"
#include "resources/resource_ids.h"
#include "ui/confirm_dialog.h"
#include "ui/confirm_text.h"
#include "ui/drive_list.h"
#include "ui/main_window.h"

using velmora::ConfigSlot;

char DriveList[velmora::ui::kDriveListSize];

namespace {

char ConfirmTextBuffer[velmora::ui::kConfirmTextBufferSize];

// The check boxes of the first eight option letters, in the letters' order ("m" has none).
constexpr int kOptionBoxCount = 8;
constexpr int kOptionBoxIds[kOptionBoxCount] = {
    IDC_OPT_BACKUP,     IDC_OPT_CONFIRM,      IDC_OPT_ERRORFILE, IDC_OPT_IGNOREMISSING,
    IDC_OPT_PATHSEARCH, IDC_OPT_SUBDIRSEARCH, IDC_OPT_TIMEZONE,  IDC_OPT_UNDO};

INT_PTR CALLBACK ConfigurationProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      CentreWindow(dialog);
      for (int i = 0; i < kOptionBoxCount; ++i)
        CheckDlgButton(dialog, kOptionBoxIds[i], OptionValue[i] ? BST_CHECKED : BST_UNCHECKED);
      char text[velmora::ui::kDriveListTextSize];
      velmora::ui::DriveListToText(DriveList, text);
      SetDlgItemTextA(dialog, IDC_DRIVE_EDIT, text);
      const char* changeable = Slot(ConfigSlot::OptionsChangeable);
      for (int i = 0; i < kOptionBoxCount; ++i)
        if (!std::strchr(changeable, kOptionLetters[i]))
          EnableWindow(GetDlgItem(dialog, kOptionBoxIds[i]), FALSE);
      if (!SlotOn(ConfigSlot::DriveSearch) && !std::strchr(changeable, 'd'))
        EnableWindow(GetDlgItem(dialog, IDC_DRIVE_EDIT), FALSE);
      return TRUE;  // the dialog manager puts the focus on the first tab stop
    }
    case WM_COMMAND:
      if (wparam == MAKEWPARAM(IDOK, BN_CLICKED)) {
        for (int i = 0; i < kOptionBoxCount; ++i)
          OptionValue[i] = IsDlgButtonChecked(dialog, kOptionBoxIds[i]) == BST_CHECKED ? 1 : 0;
        char typed[velmora::ui::kDriveEditBufferSize] = {};
        GetDlgItemTextA(dialog, IDC_DRIVE_EDIT, typed, sizeof(typed));
        velmora::ui::DriveListFromText(typed, DriveList);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDCANCEL, BN_CLICKED)) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CentreWindow(dialog);
      SetWindowTextA(dialog, Slot(ConfigSlot::ConfirmTitle));
      velmora::ui::FormatConfirmText(Slot(ConfigSlot::ConfirmText), LocatedDirectory,
                                     ConfirmTextBuffer);
      SetDlgItemTextA(dialog, IDC_CONFIRM_MESSAGE, ConfirmTextBuffer);
      if (!SlotOn(ConfigSlot::OptionsChangeable)) {
        EnableWindow(GetDlgItem(dialog, IDC_CHANGE_OPTIONS), FALSE);
        SetFocus(GetDlgItem(dialog, IDC_CONFIRM_YES));
      }
      return FALSE;  // no initial focus of the dialog manager's own
    case WM_COMMAND:
      if (wparam == MAKEWPARAM(IDC_CONFIRM_YES, BN_CLICKED)) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDCANCEL, BN_CLICKED)) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDC_CHANGE_OPTIONS, BN_CLICKED)) {
        DialogBoxParamA(ProgramInstance, "ConfigurationDialog", dialog, ConfigurationProc, 0);
        SetFocus(GetDlgItem(dialog, IDC_CONFIRM_YES));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int ShowConfirmDialog() {
  // A dialog that cannot be made gives -1, which counts as going on.
  return static_cast<int>(
      DialogBoxParamA(ProgramInstance, "ConfirmDialog", DialogOwner(), ConfirmProc, 0));
}
