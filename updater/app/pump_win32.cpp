// The pump between the main flow's steps and the run's two early endings. They throw RunEnding,
// which only RunMainFlow catches; none of them is ever called from a window procedure.
#include <windows.h>

#include "app/pump.h"
#include "app/run_checkpoint.h"
#include "ui/main_window.h"

std::int32_t PumpMessages() {
  // Nine at most, so a flood of messages cannot hold a step up; the rest wait for the next pump.
  for (int taken = 0; taken < 9; ++taken) {
    MSG message;
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return -1;
    if (message.message == WM_QUIT) return static_cast<std::int32_t>(message.wParam);
    // No dialog keyboard handling here: the status box's messages go the same way.
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return -1;
}

void PumpBetweenSteps() {
  const std::int32_t r = PumpMessages();
  if (r == -1) return;
  throw RunEnding{r == 0 ? -1 : r};
}

void AbortRun() {
  EndRunWith(1);
}

void EndRunWith(std::int32_t exit_code) {
  // MainWindow's destruction closes the status box and posts a quit message nobody will meet.
  DestroyWindow(MainWindow);
  throw RunEnding{exit_code};
}
