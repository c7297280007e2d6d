// The engine callback. The engine calls it on the program's only thread for every message; it keeps
// the windows responsive by pumping around each message, turns the message into status box updates,
// message boxes, prompt dialogs or error file lines, and answers with a text, or null to stop.
#include <cstring>

#include "app/error_file.h"
#include "app/locate.h"
#include "app/main_flow.h"
#include "app/run_state.h"
#include "engine/dispatch_rules.h"
#include "engine/dispatcher.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"
#include "ui/prompt_dialogs.h"
#include "ui/status_box.h"

void* CurrentPayload = nullptr;

namespace {

constexpr int kPumpLimit = 10;

// Answers are handed out as writable pointers; these never change.
char DefaultAnswer[1] = "";
char CombineAnswer[] = "COMBINE";

velmora::TitleLineState TitleLines;

// Holds a text payload that has no NUL within the bound, cut there.
char PayloadCopy[velmora::kPayloadTextBound + 1];

// The payload as a NUL-terminated text: itself when it ends within the bound, else a cut copy; an
// empty text for a null payload.
char* PayloadText(void* payload, std::size_t* length) {
  char* text = static_cast<char*>(payload);
  *length = velmora::BoundedTextLength(text, velmora::kPayloadTextBound);
  if (text && *length < velmora::kPayloadTextBound) return text;
  if (text) std::memcpy(PayloadCopy, text, *length);
  PayloadCopy[*length] = '\0';
  return PayloadCopy;
}

char* PayloadText(void* payload) {
  std::size_t length = 0;
  return PayloadText(payload, &length);
}

bool PayloadInt(void* payload, std::int32_t* value) {
  if (!payload) return false;
  std::memcpy(value, payload, sizeof *value);
  return true;
}

// Removes, translates and dispatches what is queued for the thread, at most ten messages.
void PumpAround() {
  MSG msg;
  for (int i = 0; i < kPumpLimit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool QueueEmpty() {
  MSG msg;
  return !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}

// A warning box with OK and Cancel; Cancel asks the run to stop.
void WarnWithCancel(const char* text, const char* caption) {
  if (MessageBoxA(DialogOwner(), text, caption, MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL) {
    AbortRequested = true;
  }
}

// An engine text shown in a message box: converted to ANSI in place, then recorded.
void ShowEngineText(void* payload, UINT caption_id, UINT style, bool cancel_stops) {
  std::size_t length = 0;
  char* text = PayloadText(payload, &length);
  if (length) OemToCharBuffA(text, text, static_cast<DWORD>(length));
  const int answer = MessageBoxA(DialogOwner(), text, LoadResourceText(caption_id), style);
  if (cancel_stops && answer == IDCANCEL) AbortRequested = true;
  WriteErrorText(text);
}

void TakeTitleLines(void* payload) {
  std::size_t length = 0;
  char* text = PayloadText(payload, &length);
  WriteErrorText(text);
  if (length == 0) return;
  const char* second = velmora::TakeTitleText(text, length, &TitleLines);
  if (second) SetTitleLines(TitleLines.first, second);
}

void FileCount(void* payload) {
  std::int32_t n = 0;
  if (!PayloadInt(payload, &n)) return;
  TotalFiles = n;
  FilesRemaining = n;
  if (n == 0) return;
  FilesDone = 0;
  OverallActive = 1;
  UpdateOverallPercent(0);
  if (StatusShown && StatusBoxWindow) SendMessageA(StatusBoxWindow, WM_PAINT, 0, 0);
}

void FileDone() {
  SetFilePercent(100);
  SetStatusText(" ");
  FilesDone = static_cast<std::int32_t>(static_cast<std::uint32_t>(FilesDone) + 1u);
  SetFilePercent(0);
  FilesRemaining = static_cast<std::int32_t>(static_cast<std::uint32_t>(FilesRemaining) - 1u);
  if (FilesRemaining == 0 && StatusShown && StatusBoxWindow) {
    EnableWindow(GetDlgItem(StatusBoxWindow, IDCANCEL), FALSE);
  }
}

// Acts on one message; returns the answer unless the end rule overrides it.
char* Act(std::int32_t id, void* payload) {
  switch (id) {
    case 1:
    case 3:
    case 9:
    case 10:
    case 11:
      WriteErrorText(PayloadText(payload));
      return DefaultAnswer;
    case 2:
      ShowEngineText(payload, IDS_PATCH_WARNING, MB_OKCANCEL | MB_ICONWARNING, true);
      return DefaultAnswer;
    case 4:
      ShowEngineText(payload, IDS_PATCH_ERROR, MB_OK | MB_ICONERROR, false);
      return DefaultAnswer;
    case 5: {
      std::int32_t progress = 0;
      if (PayloadInt(payload, &progress))
        SetFilePercent(velmora::FilePercentFromProgress(progress));
      return DefaultAnswer;
    }
    case 6:
      FileCount(payload);
      return CombineAnswer;
    case 7: {
      char status[velmora::kStatusTextSize];
      velmora::JoinCut(LoadResourceText(IDS_PROCESSING), PayloadText(payload), status);
      SetStatusText(status);
      return DefaultAnswer;
    }
    case 8:
      FileDone();
      return DefaultAnswer;
    case 12:
      TakeTitleLines(payload);
      return DefaultAnswer;
    case 13:
      AbortRequested = true;
      return DefaultAnswer;
    case 15:
      ShowPasswordDialog();
      return PasswordBuffer;
    case 16:
      WarnWithCancel(LoadResourceText(IDS_BAD_PASSWORD), LoadResourceText(IDS_INVALID_PASSWORD));
      return DefaultAnswer;
    case 17:
      ShowDiskChangeDialog(PayloadText(payload));
      return DefaultAnswer;
    case 18:
      WarnWithCancel(LoadResourceText(IDS_BAD_DISK), LoadResourceText(IDS_INVALID_DISK));
      return DefaultAnswer;
    case 19:
      if (payload) ShowConfirmationDialog(static_cast<const char* const*>(payload));
      return ConfirmationAnswer;
    case 20:
      if (payload) AnswerFindRequest(static_cast<const char*>(payload));
      return FoundDirectory;
    case 22:
      SetStatusText(LoadResourceText(IDS_SEARCHING));
      SetFilePercent(0);
      return DefaultAnswer;
    case 26:
      RebootNeeded = true;
      return DefaultAnswer;
    default:  // 14, 21, 23 to 25 and every id outside 1 to 26
      return DefaultAnswer;
  }
}

char* Dispatch(std::int32_t id, void* payload) {
  CurrentPayload = payload;
  if (id == 21 && QueueEmpty()) {
    return velmora::ShouldStopEngine(AbortRequested, FilesRemaining) ? nullptr : DefaultAnswer;
  }
  PumpAround();
  char* answer = Act(id, payload);
  PumpAround();
  if (velmora::ShouldStopEngine(AbortRequested, FilesRemaining)) {
    WriteErrorText(LoadResourceText(IDS_TERMINATED));
    return nullptr;
  }
  return answer;
}

}  // namespace

char* WINAPI EngineCallback(std::int32_t id, void* payload) {
  // Nothing may unwind into the engine.
  try {
    return Dispatch(id, payload);
  } catch (...) {
    return velmora::ShouldStopEngine(AbortRequested, FilesRemaining) ? nullptr : DefaultAnswer;
  }
}
