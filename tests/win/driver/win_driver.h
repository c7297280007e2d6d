// Drives the updater's windows from a second process, as a user would: starts it, waits for its
// dialogs and message boxes, reads their controls and presses their buttons. Windows are looked
// for only among those of the started process, so tests can run side by side.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wintest {

struct ControlInfo {
  HWND window = nullptr;
  std::string class_name;
  int id = 0;
  std::string text;
  bool enabled = false;
  bool visible = false;
  LONG style = 0;
};

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // ends a process that is still running

  // Starts `exe` with the command-line tail `args` in `cwd` (empty: the test's own).
  bool Start(const std::string& exe, const std::string& args, const std::string& cwd = "");
  // Exit code, or -1000 when the process did not end within `timeout_ms`.
  long Wait(DWORD timeout_ms = 30000);
  bool Running() const;
  DWORD pid() const { return pid_; }
  // The id of the process's first (main) thread, for messages posted to the thread itself.
  DWORD tid() const { return tid_; }
  HANDLE handle() const { return process_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  DWORD tid_ = 0;
};

// Top-level windows of the process, optionally of one class ("#32770" for dialogs and message
// boxes) and one caption; visible ones only unless `include_hidden`.
std::vector<HWND> WindowsOf(DWORD pid, const char* class_name = nullptr,
                            const char* caption = nullptr, bool include_hidden = false);
// The first such window, polling until `timeout_ms`; null when none appears.
HWND WaitForWindow(DWORD pid, const char* class_name, const char* caption, DWORD timeout_ms = 15000,
                   bool include_hidden = false);

std::string ClassOf(HWND window);
std::string TextOf(HWND window);
std::vector<ControlInfo> ControlsOf(HWND window);
HWND ControlById(HWND dialog, int id);
std::string ControlText(HWND dialog, int id);

// The text of a message box (its static control 65535).
std::string MessageBoxText(HWND box);
// Ids of the push buttons of a dialog or message box, in child order.
std::vector<int> ButtonIds(HWND box);
// The same, visible buttons only (a message box may keep unused buttons hidden).
std::vector<int> VisibleButtonIds(HWND box);

// Presses a button the way a click does (a posted WM_COMMAND with BN_CLICKED).
void Click(HWND dialog, int id);
void SetControlText(HWND dialog, int id, const std::string& text);
void SetCheck(HWND dialog, int id, bool checked);

}  // namespace wintest
