// Locating the installed system: the open-file dialog before the run, in which the user picks any
// file in the system's main directory, and the same dialog when the engine asks to find a system.
// The dialog's library is loaded when a dialog is first shown: most runs never show one, and its
// import alone loaded half a dozen libraries at every start (about 50 ms under Wine).
#include <windows.h>
// clang-format off: commdlg.h needs windows.h before it
#include <cderr.h>
#include <commdlg.h>
// clang-format on

#include <cstddef>
#include <string>

#include "app/locate.h"
#include "app/locate_rules.h"
#include "app/main_flow.h"
#include "app/pump.h"
#include "app/run_state.h"
#include "app/system_library.h"
#include "config/config.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"

using velmora::ConfigSlot;

char LocatedDirectory[kPathBufferSize];
char FoundDirectory[kPathBufferSize];

namespace {

// The record without the fields that Windows 2000 added, so that the older dialog look is used.
constexpr DWORD kRecordSize = 76;
static_assert(offsetof(OPENFILENAMEA, pvReserved) == kRecordSize);
constexpr DWORD kDialogFlags =
    OFN_LONGNAMES | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_READONLY;
static_assert(kDialogFlags == 0x0020080D);

OPENFILENAMEA FileDialogRecord;

HMODULE DialogLibrary() {
  static HMODULE module = LoadSystemLibrary("comdlg32.dll");
  return module;
}

// The system's open-file dialog; without its library, a dialog that failed to start.
bool ShowOpenFileDialog() {
  using OpenFn = BOOL(WINAPI*)(LPOPENFILENAMEA);
  auto open = SystemEntry<OpenFn>(DialogLibrary(), "GetOpenFileNameA");
  return open && open(&FileDialogRecord) != 0;
}

DWORD DialogError() {
  using ErrorFn = DWORD(WINAPI*)();
  auto error = SystemEntry<ErrorFn>(DialogLibrary(), "CommDlgExtendedError");
  return error ? error() : CDERR_INITIALIZATION;
}

void CopyBounded(char* out, std::size_t size, const std::string& text) {
  lstrcpynA(out, text.c_str(), static_cast<int>(size));
}

}  // namespace

void PrepareFileDialog(char* file_buffer, const char* title, const char* filter) {
  ZeroMemory(&FileDialogRecord, sizeof(FileDialogRecord));
  FileDialogRecord.lStructSize = kRecordSize;
  // MainWindow even in hidden mode, so that the Help button's message reaches MainWindowProc.
  FileDialogRecord.hwndOwner = MainWindow;
  FileDialogRecord.hInstance = nullptr;
  FileDialogRecord.lpstrFilter = filter;
  FileDialogRecord.nFilterIndex = 1;
  FileDialogRecord.lpstrFile = file_buffer;
  FileDialogRecord.nMaxFile = kPathBufferSize;
  FileDialogRecord.lpstrInitialDir = nullptr;
  FileDialogRecord.lpstrTitle = title;
  FileDialogRecord.Flags = kDialogFlags;
}

void LocateSystem() {
  static char file_buffer[kPathBufferSize];
  static char initial_directory[kPathBufferSize];
  const bool with_help = SlotOn(ConfigSlot::LocateHelpText);
  const char* title = Slot(ConfigSlot::LocateTitle);
  const char* filter = Slot(ConfigSlot::LocateFilter);

  auto show = [&](const std::string* directory, std::string& file) {
    CopyBounded(file_buffer, sizeof(file_buffer), file);
    PrepareFileDialog(file_buffer, title, filter);
    if (with_help) FileDialogRecord.Flags |= OFN_SHOWHELP;
    if (directory) {
      CopyBounded(initial_directory, sizeof(initial_directory), *directory);
      FileDialogRecord.lpstrInitialDir = initial_directory;
    }
    velmora::locate::DialogOutcome outcome;
    outcome.picked = ShowOpenFileDialog();
    file_buffer[kPathBufferSize - 1] = '\0';
    if (outcome.picked) {
      outcome.path = file_buffer;
      outcome.offset = FileDialogRecord.nFileOffset;
    } else {
      outcome.error = DialogError();
      file = file_buffer;
    }
    return outcome;
  };

  std::string directory;
  if (!velmora::locate::RunLocateTries(Slot(ConfigSlot::LocateFileName), show, &directory))
    AbortRun();
  CopyBounded(LocatedDirectory, sizeof(LocatedDirectory), directory);
}

void AnswerFindRequest(const char* payload) {
  static char title[kPathBufferSize];
  static char file_buffer[kPathBufferSize];
  const char* sought = payload ? payload : "";
  const char* suggested = payload ? payload + lstrlenA(payload) + 1 : "";

  // "Find " and the sought name, cut to the buffer.
  lstrcpynA(title, LoadResourceText(IDS_FIND), sizeof(title));
  const int used = lstrlenA(title);
  lstrcpynA(title + used, sought, static_cast<int>(sizeof(title)) - used);
  lstrcpynA(file_buffer, suggested, sizeof(file_buffer));

  PrepareFileDialog(file_buffer, title, Slot(ConfigSlot::FindFilter));
  FileDialogRecord.lpstrInitialDir = LocatedDirectory;
  if (!ShowOpenFileDialog()) {
    AbortRequested = true;
    return;
  }
  file_buffer[kPathBufferSize - 1] = '\0';
  // Runs inside the engine callback, which no exception may leave.
  try {
    CopyBounded(FoundDirectory, sizeof(FoundDirectory),
                velmora::locate::DirectoryOfChosenFile(file_buffer, FileDialogRecord.nFileOffset));
  } catch (...) {
    AbortRequested = true;
  }
}
