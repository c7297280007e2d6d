// What the window and dialog tests share: a run of a filled updater in its own scratch folder with
// an engine script, the engine's log read back, and small waits and probes of another process's
// windows (focus, owner, screen pixels).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/win/driver/fixture.h"
#include "tests/win/driver/win_driver.h"

namespace uitest {

// The engine log's text escapes undone.
std::string Unescape(const std::string& logged);

class UpdaterRun {
 public:
  // Fills `exe` (a program of the build folder) with `slots` and the script (a "log" line is put
  // first), writes it into a fresh scratch folder and starts it there.
  bool Start(const std::string& test, const wintest::SlotOverrides& slots,
             const std::string& script, const char* exe = "updater-scripted.exe",
             const std::string& args = "");
  long Wait(DWORD timeout_ms = 20000) { return process_.Wait(timeout_ms); }
  DWORD pid() const { return process_.pid(); }
  // The scratch folder, full path with a trailing backslash.
  const std::string& dir() const { return dir_; }
  std::string exe_path() const { return dir_ + "run.exe"; }

  bool EngineRan() const;
  std::vector<std::string> LogLines() const;
  // The unescaped text of the first log line that starts with `prefix` and a quote, e.g. the
  // command line for "cmdline"; empty when there is none.
  std::string Logged(const std::string& prefix) const;
  // Every "answer ID ..." line for this id, as logged (still escaped, "null" unquoted).
  std::vector<std::string> Answers(int id) const;

  HWND Window(const char* caption, DWORD timeout_ms = 15000) const {
    return wintest::WaitForWindow(process_.pid(), "#32770", caption, timeout_ms);
  }
  // MainWindow: the program's one window of its class, hidden ones included.
  HWND MainWindow(DWORD timeout_ms = 15000) const;

 private:
  wintest::Process process_;
  std::string dir_;
};

// A full path without "." or ".." parts.
std::string FullPath(const std::string& path);
bool WaitGone(HWND window, DWORD timeout_ms = 10000);
// The control that has the keyboard focus in the thread of `window`.
HWND FocusIn(HWND window);
// FocusIn, polled until it is `expected` or `timeout_ms` has passed; gives the last one seen.
HWND WaitForFocus(HWND window, HWND expected, DWORD timeout_ms = 3000);
HWND OwnerOf(HWND window);
// The colour at screen point (x, y) as `window` shows it. Other tests' windows may cover it (tests
// run side by side on one screen), so the window is raised until the point is its own; CLR_INVALID
// when that does not happen in time.
COLORREF PixelOf(HWND window, int x, int y);
// Moves a window out of the way of the pixels a test looks at.
void MoveOffScreen(HWND window);
// Types a file name into the open-file dialog and presses its OK button.
void ChooseFile(HWND file_dialog, const std::string& name);

}  // namespace uitest
