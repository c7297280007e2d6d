// The end-to-end tests' hand on the updater: starts a patch executable and plays the user for it.
// It types the password into the password dialog (read from a file, so that it is never on a
// command line), reports every other dialog or message box it sees on standard output and presses
// its first button, and exits with the updater's exit code.
//
//   e2e-driver.exe [--password-file F] [--ignore CAPTION] [--cwd DIR] [--timeout MS]
//                  [--password-tries N] [--pause-dir DIR] EXE [ARGS]
//
// Windows whose caption is CAPTION (the status box) are left alone (and photographed once). With
// --pause-dir, before it answers a window it writes DIR\shot-N.txt (the caption) and waits up to 20
// s for DIR\shot-N.go, so that a script can take a screenshot of the window first. Exit code 200
// means the updater could not be started, 201 that it did not end in time (it is then ended).
// The status box's two title lines are reported whenever they change, before any dialog is
// answered, as: status box titles: "LINE 1" | "LINE 2".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/win/driver/fixture.h"
#include "tests/win/driver/win_driver.h"
#include "updater/resources/resource_ids.h"

namespace {

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[512];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  std::string s(buf, n);
  const auto end = s.find_first_of("\r\n");
  *line = end == std::string::npos ? s : s.substr(0, end);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string password, ignore, cwd, exe, args, pause_dir;
  bool have_password = false;
  int tries_left = -1;  // no limit
  DWORD timeout = 60000;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--password-file" && i + 1 < argc) {
      if (!ReadFirstLine(argv[++i], &password)) {
        std::fprintf(stderr, "e2e-driver: cannot read %s\n", argv[i]);
        return 200;
      }
      have_password = true;
    } else if (a == "--ignore" && i + 1 < argc) {
      ignore = argv[++i];
    } else if (a == "--password-tries" && i + 1 < argc) {
      tries_left = std::atoi(argv[++i]);
    } else if (a == "--pause-dir" && i + 1 < argc) {
      pause_dir = argv[++i];
    } else if (a == "--cwd" && i + 1 < argc) {
      cwd = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "e2e-driver: name the program to run\n");
    return 200;
  }
  exe = argv[i++];
  for (; i < argc; ++i) args += std::string(args.empty() ? "" : " ") + argv[i];

  wintest::Process p;
  if (!p.Start(exe, args, cwd)) {
    std::fprintf(stderr, "e2e-driver: cannot start %s (error %lu)\n", exe.c_str(), GetLastError());
    return 200;
  }
  int shots = 0;
  bool ignored_seen = false;
  std::string titles;
  // Lets the script photograph `caption`'s window before it is answered.
  auto pause = [&](const std::string& caption) {
    if (pause_dir.empty()) return;
    const std::string base = pause_dir + "\\shot-" + std::to_string(++shots);
    Sleep(300);  // let the window finish drawing
    if (std::FILE* f = std::fopen((base + ".txt").c_str(), "wb")) {
      std::fputs(caption.c_str(), f);
      std::fclose(f);
    }
    for (int waited = 0; waited < 20000 && !wintest::FileExists(base + ".go"); waited += 50)
      Sleep(50);
  };
  const DWORD start = GetTickCount();
  while (p.Running()) {
    if (GetTickCount() - start > timeout) {
      std::printf("e2e-driver: timeout after %lu ms\n", timeout);
      std::fflush(stdout);
      TerminateProcess(p.handle(), 201);
      p.Wait(5000);
      return 201;
    }
    const auto windows = wintest::WindowsOf(p.pid(), "#32770");
    for (HWND w : windows) {
      if (ignore.empty() || wintest::TextOf(w) != ignore) continue;
      std::string t = "\"";
      t.append(wintest::ControlText(w, IDC_TITLE_LINE1)).append("\" | \"");
      t.append(wintest::ControlText(w, IDC_TITLE_LINE2)).append("\"");
      if (t != titles && t != "\"\" | \"\"") std::printf("status box titles: %s\n", t.c_str());
      if (t != "\"\" | \"\"") titles = t;
    }
    std::fflush(stdout);
    for (HWND w : windows) {
      const std::string caption = wintest::TextOf(w);
      if (!ignore.empty() && caption == ignore) {
        // Left alone; photographed once when it first shows.
        if (!ignored_seen) pause(caption);
        ignored_seen = true;
        continue;
      }
      if (wintest::ControlById(w, IDC_PASSWORD_EDIT)) {
        const bool answer = have_password && tries_left != 0;
        if (tries_left > 0) --tries_left;
        if (answer) wintest::SetControlText(w, IDC_PASSWORD_EDIT, password);
        pause(caption);
        std::printf("password dialog \"%s\"%s\n", caption.c_str(),
                    answer ? ": answered" : ": cancelled");
        if (answer) {
          wintest::Click(w, IDOK);
        } else {
          wintest::Click(w, IDCANCEL);
        }
      } else {
        const auto buttons = wintest::ButtonIds(w);
        if (buttons.empty()) continue;
        pause(caption);
        std::printf("dialog \"%s\": \"%s\"\n", caption.c_str(), wintest::MessageBoxText(w).c_str());
        wintest::Click(w, buttons.front());
      }
      std::fflush(stdout);
      // Until it has gone, so that it is not pressed twice. Its handle may be reused at once by
      // the next dialog, which then has another caption.
      for (int waited = 0;
           waited < 2000 && IsWindow(w) && IsWindowVisible(w) && wintest::TextOf(w) == caption;
           waited += 10)
        Sleep(10);
    }
    Sleep(50);
  }
  const long code = p.Wait(5000);
  std::printf("exit code %ld\n", code);
  return static_cast<int>(code);
}
