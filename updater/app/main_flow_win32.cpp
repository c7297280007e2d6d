// The run from start to exit: the steps of an update in their fixed order, the outcome of the
// engine call, the final and reboot messages, and the exit code.
#include <string>

#include "app/error_file.h"
#include "app/locate.h"
#include "app/main_flow.h"
#include "app/pump.h"
#include "app/quiet_switch.h"
#include "app/run_checkpoint.h"
#include "app/run_state.h"
#include "app/text_ring.h"
#include "config/config.h"
#include "engine/command_line.h"
#include "engine/dispatcher.h"
#include "engine/engine_paths.h"
#include "engine/loader.h"
#include "resources/resource_ids.h"
#include "ui/confirm_dialog.h"
#include "ui/main_window.h"
#include "ui/prompt_dialogs.h"
#include "ui/status_box.h"

using velmora::ConfigSlot;

char OwnPath[260];

namespace {
bool Quiet = false;
HINSTANCE g_instance = nullptr;
TextRing g_texts;
std::string EngineCommandLine;
std::int32_t EngineResult = 0;

void MessageBoxOk(const char* text, const char* caption, UINT icon) {
  MessageBoxA(DialogOwner(), text, caption, MB_OK | icon);
}

// Asks Windows to restart; no result is examined, and the run ends as any other.
void RequestRestart() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token);
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (token) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
  }
  ExitWindowsEx(EWX_REBOOT, 0);
}

void RebootStep() {
  switch (Slot(ConfigSlot::RebootMode)[0]) {
    case 'I':
      break;
    case 'W':
      MessageBoxOk(LoadResourceText(IDS_REBOOT_WARNING), LoadResourceText(IDS_RESTART_REQUIRED),
                   MB_ICONWARNING);
      break;
    default:
      if (MessageBoxA(DialogOwner(), LoadResourceText(IDS_REBOOT_QUESTION),
                      LoadResourceText(IDS_REBOOT), MB_YESNO | MB_ICONINFORMATION) == IDYES)
        RequestRestart();
      break;
  }
}

// Steps 2 to 22; an early ending leaves through RunEnding.
int RunSteps(HINSTANCE instance, const char* tail, int show) {
  if (!RegisterMainClass(instance)) return 0;
  if (!CreateMainWindow(instance, show)) return 0;
  GetModuleFileNameA(nullptr, OwnPath, sizeof OwnPath);
  OwnPath[sizeof OwnPath - 1] = '\0';
  TakeEngineOwnPath();
  Quiet = HasQuietSwitch(tail);

  if (!Quiet && SlotOn(ConfigSlot::IntroText) &&
      MessageBoxA(DialogOwner(), Slot(ConfigSlot::IntroText), Slot(ConfigSlot::IntroCaption),
                  MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL)
    AbortRun();
  PumpBetweenSteps();
  if (SlotOn(ConfigSlot::NoLocate))
    LocatedDirectory[0] = '\0';
  else
    LocateSystem();
  TakeEngineLocatedDirectory();
  PumpBetweenSteps();
  if (!SlotOn(ConfigSlot::NoLocate) && ShowConfirmDialog() == 0) AbortRun();
  PumpBetweenSteps();
  EngineCommandLine = BuildEngineCommandLine();
  OpenErrorFile();

  AbortRequested = false;
  EngineRunning = true;
  ShowStatusBox();
  EngineResult = RunPatchEngine(EngineCommandLine.c_str(), EngineCallback, 1);
  EngineRunning = false;
  // The engine has read the password by now; it must not linger in the process.
  WipePromptAnswers();
  if (CloseRequested) AbortRun();
  if (AbortRequested) {
    MessageBoxOk(LoadResourceText(IDS_UPDATE_ABORTED), "", MB_ICONINFORMATION);
    AbortRun();
  }
  PumpBetweenSteps();

  if (EngineResult == 0 && !Quiet && SlotOn(ConfigSlot::FinalText))
    MessageBoxOk(Slot(ConfigSlot::FinalText), Slot(ConfigSlot::FinalCaption), MB_ICONINFORMATION);
  if (RebootNeeded) RebootStep();

  DestroyWindow(MainWindow);
  // Until the quit message that MainWindow's destruction posts; a failing GetMessageA ends it too.
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return EngineResult;
}
}  // namespace

const char* LoadResourceText(UINT id) {
  return g_texts.Load([id](char* buffer, int size) {
    if (LoadStringA(g_instance, id, buffer, size) <= 0) buffer[0] = '\0';
  });
}

int RunMainFlow(HINSTANCE instance, const char* tail, int show) {
  Quiet = false;
  g_texts.Reset();
  g_instance = instance;
  try {
    return RunSteps(instance, tail, show);
  } catch (const RunEnding& ending) {
    return ExitCodeOfEnding(ending.value);
  }
}
