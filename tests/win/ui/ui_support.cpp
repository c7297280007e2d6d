// Support for the window and dialog tests.
#include "tests/win/ui/ui_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace uitest {

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        if (i + 2 < s.size()) {
          out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool UpdaterRun::Start(const std::string& test, const wintest::SlotOverrides& slots,
                       const std::string& script, const char* exe, const std::string& args) {
  // Our own prefix keeps these folders apart from other test programs that run alongside.
  dir_ = FullPath(wintest::ScratchDir("ui-" + test));
  std::string err;
  if (!wintest::MakeFilledUpdater(wintest::BinDir() + exe, slots, "log engine.log\n" + script,
                                  exe_path(), &err)) {
    ADD_FAILURE() << err;
    return false;
  }
  return process_.Start(exe_path(), args, dir_);
}

bool UpdaterRun::EngineRan() const {
  return wintest::FileExists(dir_ + "engine.log");
}

std::vector<std::string> UpdaterRun::LogLines() const {
  std::string bytes;
  wintest::ReadWholeFile(dir_ + "engine.log", &bytes);
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string UpdaterRun::Logged(const std::string& prefix) const {
  const std::string head = prefix + " \"";
  for (const auto& line : LogLines())
    if (line.rfind(head, 0) == 0 && line.size() > head.size() && line.back() == '"')
      return Unescape(line.substr(head.size(), line.size() - head.size() - 1));
  return "";
}

std::vector<std::string> UpdaterRun::Answers(int id) const {
  const std::string head = "answer " + std::to_string(id) + " ";
  std::vector<std::string> out;
  for (const auto& line : LogLines())
    if (line.rfind(head, 0) == 0) out.push_back(line.substr(head.size()));
  return out;
}

HWND UpdaterRun::MainWindow(DWORD timeout_ms) const {
  const DWORD start = GetTickCount();
  for (;;) {
    for (HWND w : wintest::WindowsOf(process_.pid(), "CorvaneWClass", nullptr, true))
      // The hidden second window of the backdrop mode has an empty title and is never shown.
      if (IsWindowVisible(w) || !wintest::TextOf(w).empty()) return w;
    if (GetTickCount() - start > timeout_ms) return nullptr;
    Sleep(20);
  }
}

std::string FullPath(const std::string& path) {
  char buf[MAX_PATH] = {};
  GetFullPathNameA(path.c_str(), MAX_PATH, buf, nullptr);
  return buf;
}

bool WaitGone(HWND window, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

HWND FocusIn(HWND window) {
  // Another test's window may hold the foreground, and a thread that is not in the foreground
  // shows no focus; bring the dialog forward first, which gives its saved focus back.
  HWND root = GetAncestor(window, GA_ROOT);
  HWND focus = nullptr;
  const DWORD start = GetTickCount();
  do {
    if (GetForegroundWindow() != root) {
      SetForegroundWindow(root);
      Sleep(100);
    }
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) focus = info.hwndFocus;
    if (focus && GetForegroundWindow() == root) return focus;
    Sleep(50);
  } while (GetTickCount() - start < 3000);
  return focus;
}

HWND WaitForFocus(HWND window, HWND expected, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  HWND focus = FocusIn(window);
  while (focus != expected && GetTickCount() - start < timeout_ms) {
    Sleep(50);
    focus = FocusIn(window);
  }
  return focus;
}

HWND OwnerOf(HWND window) {
  return GetWindow(window, GW_OWNER);
}

namespace {
// The top-level window that shows at `p`: the first visible one in z-order whose rectangle holds
// it. (WindowFromPoint skips disabled windows, and MainWindow is disabled under a modal dialog.)
bool PointShows(HWND window, POINT p) {
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
    RECT r;
    if (!IsWindowVisible(w) || !GetWindowRect(w, &r) || !PtInRect(&r, p)) continue;
    return w == window;
  }
  return false;
}
}  // namespace

COLORREF PixelOf(HWND window, int x, int y) {
  const POINT p = {x, y};
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 8000) {
    if (PointShows(window, p)) {
      Sleep(150);  // let a repaint after raising land
      HDC screen = GetDC(nullptr);
      const COLORREF c = GetPixel(screen, x, y);
      ReleaseDC(nullptr, screen);
      if (PointShows(window, p)) return c;
    }
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    Sleep(100);
  }
  return CLR_INVALID;
}

void MoveOffScreen(HWND window) {
  SetWindowPos(window, nullptr, -3000, -3000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ChooseFile(HWND file_dialog, const std::string& name) {
  // Wine's dialog has the file name in a combo box (1148); the older look has an edit (1152).
  const int field = GetDlgItem(file_dialog, 1148) ? 1148 : 1152;
  wintest::SetControlText(file_dialog, field, name);
  wintest::Click(file_dialog, IDOK);
}

}  // namespace uitest
