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

bool Run::Start(const std::string& test, const wintest::SlotOverrides& slots,
                const std::string& script, const char* exe, const std::string& args) {
  dir_ = FullPath(wintest::ScratchDir(test));
  std::string err;
  if (!wintest::MakeFilledUpdater(wintest::BinDir() + exe, slots, "log engine.log\n" + script,
                                  exe_path(), &err)) {
    ADD_FAILURE() << err;
    return false;
  }
  return process_.Start(exe_path(), args, dir_);
}

bool Run::EngineRan() const {
  return wintest::FileExists(dir_ + "engine.log");
}

std::vector<std::string> Run::LogLines() const {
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

std::string Run::Logged(const std::string& prefix) const {
  const std::string head = prefix + " \"";
  for (const auto& line : LogLines())
    if (line.rfind(head, 0) == 0 && line.size() > head.size() && line.back() == '"')
      return Unescape(line.substr(head.size(), line.size() - head.size() - 1));
  return "";
}

std::vector<std::string> Run::Answers(int id) const {
  const std::string head = "answer " + std::to_string(id) + " ";
  std::vector<std::string> out;
  for (const auto& line : LogLines())
    if (line.rfind(head, 0) == 0) out.push_back(line.substr(head.size()));
  return out;
}

HWND Run::MainWindow(DWORD timeout_ms) const {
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
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

HWND OwnerOf(HWND window) {
  return GetWindow(window, GW_OWNER);
}

COLORREF ScreenPixel(int x, int y) {
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return c;
}

void ChooseFile(HWND file_dialog, const std::string& name) {
  // Wine's dialog has the file name in a combo box (1148); the older look has an edit (1152).
  const int field = GetDlgItem(file_dialog, 1148) ? 1148 : 1152;
  wintest::SetControlText(file_dialog, field, name);
  wintest::Click(file_dialog, IDOK);
}

}  // namespace uitest
