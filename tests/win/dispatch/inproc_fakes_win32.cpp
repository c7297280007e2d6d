// Settable stand-ins for the configuration, the main window, the text ring, the prompt dialogs and
// the find request, for tests that run the status box and the dispatcher in their own process.
#include <windows.h>

#include "app/locate.h"
#include "app/main_flow.h"
#include "config/config.h"
#include "tests/win/dispatch/inproc_fakes.h"
#include "ui/main_window.h"
#include "ui/prompt_dialogs.h"

namespace inproc {
std::map<velmora::ConfigSlot, std::string> slots;
int password_dialogs = 0, disk_dialogs = 0, confirmation_dialogs = 0, find_requests = 0;
std::string last_disk_prompt;
}  // namespace inproc

const char* Slot(velmora::ConfigSlot slot) {
  auto it = inproc::slots.find(slot);
  return it == inproc::slots.end() ? "" : it->second.c_str();
}

std::uint32_t BackgroundColourRef = 0;
int BackgroundHatch = -1;
std::uint32_t FileBarColourRef = RGB(0, 0, 255);
std::uint32_t OverallBarColourRef = RGB(255, 0, 0);

HWND MainWindow = nullptr;
bool HiddenMode = true;
HWND DialogOwner() {
  return nullptr;
}
void CentreWindow(HWND) {}

const char* LoadResourceText(UINT id) {
  static char ring[4][512];
  static int next = 0;
  char* buffer = ring[next];
  next = (next + 1) % 4;
  if (LoadStringA(GetModuleHandleA(nullptr), id, buffer, 512) <= 0) buffer[0] = '\0';
  return buffer;
}

char PasswordBuffer[260];
char ConfirmationAnswer[4];
char LocatedDirectory[kPathBufferSize];
char FoundDirectory[kPathBufferSize];

int ShowPasswordDialog() {
  ++inproc::password_dialogs;
  lstrcpyA(PasswordBuffer, "secret");
  return 1;
}
int ShowDiskChangeDialog(const char* prompt) {
  ++inproc::disk_dialogs;
  inproc::last_disk_prompt = prompt;
  return 1;
}
int ShowConfirmationDialog(const char* const*) {
  ++inproc::confirmation_dialogs;
  lstrcpyA(ConfirmationAnswer, "Y");
  return 1;
}
void AnswerFindRequest(const char*) {
  ++inproc::find_requests;
  lstrcpyA(FoundDirectory, "C:\\found");
}
