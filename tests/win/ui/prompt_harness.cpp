// A test program that opens the updater's own prompt and find dialogs directly, one after another
// as its arguments ask, and writes what each left behind to "harness.out" in its folder. It links
// the updater's Windows objects, so the dialogs, templates and run flags are the real ones; only
// the engine callback that normally opens them is left out.
//
// Arguments: password | disk TEXT | confirm WHAT WHERE | find SOUGHT NAME | located DIR | wipe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/locate.h"
#include "app/run_state.h"
#include "ui/main_window.h"
#include "ui/prompt_dialogs.h"

namespace {

// Log texts in the scripted engine's escape form, so the tests read both the same way.
std::string Escape(const char* s) {
  std::string out;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

int NonZeroBytes(const char* buffer, int size) {
  int n = 0;
  for (int i = 0; i < size; ++i) n += buffer[i] != 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterMainClass(instance) || !CreateMainWindow(instance, SW_SHOWNORMAL)) return 100;
  FILE* out = std::fopen("harness.out", "w");
  if (!out) return 101;
  for (int i = 1; i < argc; ++i) {
    const std::string command = argv[i];
    const auto arg = [&](int k) { return i + k < argc ? argv[i + k] : ""; };
    int result = -1;
    if (command == "password") {
      result = ShowPasswordDialog();
    } else if (command == "disk") {
      result = ShowDiskChangeDialog(arg(1));
      i += 1;
    } else if (command == "confirm") {
      const char* texts[2] = {arg(1), arg(2)};
      result = ShowConfirmationDialog(texts);
      i += 2;
    } else if (command == "find") {
      const std::string sought = arg(1), name = arg(2);
      std::vector<char> payload(sought.begin(), sought.end());
      payload.push_back('\0');
      payload.insert(payload.end(), name.begin(), name.end());
      payload.push_back('\0');
      AnswerFindRequest(payload.data());
      i += 2;
    } else if (command == "located") {
      lstrcpynA(LocatedDirectory, arg(1), sizeof(LocatedDirectory));
      i += 1;
    } else if (command == "wipe") {
      WipePromptAnswers();
    }
    std::fprintf(out, "%s %d abort=%d password=\"%s\" nonzero=%d answer=\"%s\" found=\"%s\"\n",
                 command.c_str(), result, AbortRequested ? 1 : 0, Escape(PasswordBuffer).c_str(),
                 NonZeroBytes(PasswordBuffer, sizeof(PasswordBuffer)),
                 Escape(ConfirmationAnswer).c_str(), Escape(FoundDirectory).c_str());
    std::fflush(out);
    AbortRequested = false;
  }
  std::fclose(out);
  DestroyWindow(MainWindow);
  return 0;
}
