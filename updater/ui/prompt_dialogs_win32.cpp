// The three dialogs that answer the engine's prompts while it works: the patch password, a change
// of patch disk and the confirmation of a location it found. Their answers live in static buffers
// because the engine receives their addresses.
#include "app/run_state.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"
#include "ui/prompt_dialogs.h"

// Runs each prompt as a modal dialog: a Show function hands its template, procedure and payload to
// RunPrompt, which blocks until the dialog ends. A result of 1 means the user answered, 0 that the
// dialog was cancelled or could not open; cancelling also sets AbortRequested. The password and
// the confirmation are left in the shared buffers, so the next prompt of the same kind overwrites
// them.
char PasswordBuffer[260];
// "Y" or "N" with its NUL. Cancel does not write it, so it is meaningful only after
// ShowConfirmationDialog has returned 1.
char ConfirmationAnswer[4];

namespace {

void FocusOn(HWND dialog, int id) {
  SetFocus(GetDlgItem(dialog, id));
}

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CentreWindow(dialog);
      // Removes the password of an earlier prompt, so after Cancel the buffer is empty. The zeroed
      // buffer then serves as the empty text for the edit.
      SecureZeroMemory(PasswordBuffer, sizeof(PasswordBuffer));
      SetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, PasswordBuffer);
      FocusOn(dialog, IDC_PASSWORD_EDIT);
      // FALSE tells the dialog manager that the focus is already set; TRUE would let it choose the
      // control itself.
      return FALSE;
    case WM_COMMAND:
      // The whole wparam is compared, control id and notification code together. BN_CLICKED is 0,
      // so the commands sent for Enter and Esc match as well.
      if (wparam == MAKEWPARAM(IDOK, BN_CLICKED)) {
        GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, PasswordBuffer, sizeof(PasswordBuffer));
        // Leave no copy in the edit's own memory once the dialog is gone.
        SetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, "");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDCANCEL, BN_CLICKED)) {
        AbortRequested = true;
        SetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, "");
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK DiskChangeProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      CentreWindow(dialog);
      // The payload given to RunPrompt arrives as lparam of WM_INITDIALOG alone, so it is used up
      // here.
      const char* prompt = reinterpret_cast<const char*>(lparam);
      SetDlgItemTextA(dialog, IDC_DISK_PROMPT, prompt ? prompt : "");
      FocusOn(dialog, IDOK);
      return FALSE;
    }
    case WM_COMMAND:
      if (wparam == MAKEWPARAM(IDOK, BN_CLICKED)) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDCANCEL, BN_CLICKED)) {
        AbortRequested = true;
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK ConfirmationProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      CentreWindow(dialog);
      const auto* texts = reinterpret_cast<const char* const*>(lparam);
      // The array and either entry may be null; the line is then shown empty.
      const char* what = texts && texts[0] ? texts[0] : "";
      const char* where = texts && texts[1] ? texts[1] : "";
      SetDlgItemTextA(dialog, IDC_FOUND_WHAT, what);
      SetDlgItemTextA(dialog, IDC_FOUND_WHERE, where);
      FocusOn(dialog, IDOK);
      return FALSE;
    }
    case WM_COMMAND:
      if (wparam == MAKEWPARAM(IDOK, BN_CLICKED)) {
        lstrcpynA(ConfirmationAnswer, "Y", sizeof(ConfirmationAnswer));
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDC_CONFIRMATION_NO, BN_CLICKED)) {
        lstrcpynA(ConfirmationAnswer, "N", sizeof(ConfirmationAnswer));
        // "No" is an answer too, so it ends with 1 like "Yes"; the caller tells them apart by
        // ConfirmationAnswer.
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (wparam == MAKEWPARAM(IDCANCEL, BN_CLICKED)) {
        AbortRequested = true;
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

int RunPrompt(const char* name, DLGPROC proc, LPARAM payload) {
  const INT_PTR r = DialogBoxParamA(ProgramInstance, name, DialogOwner(), proc, payload);
  // DialogBoxParamA gives -1 or 0 when the dialog cannot be opened. Callers see 0 as for Cancel,
  // but AbortRequested is not set in that case.
  return r == 1 ? 1 : 0;
}

}  // namespace

int ShowPasswordDialog() {
  return RunPrompt("PasswordDialog", PasswordProc, 0);
}

int ShowDiskChangeDialog(const char* prompt) {
  return RunPrompt("DiskChangeDialog", DiskChangeProc, reinterpret_cast<LPARAM>(prompt));
}

int ShowConfirmationDialog(const char* const* texts) {
  return RunPrompt("ConfirmationDialog", ConfirmationProc, reinterpret_cast<LPARAM>(texts));
}

void WipePromptAnswers() {
  // Unlike a plain memset, this clearing is not dropped by the optimizer when nothing reads the
  // buffer afterwards.
  SecureZeroMemory(PasswordBuffer, sizeof(PasswordBuffer));
}
