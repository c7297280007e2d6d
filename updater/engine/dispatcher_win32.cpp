// STAND-IN until the dispatcher is built: the answers that keep an engine running, the file counter,
// the reboot flag and the stop rule; no pumping, no windows.
#include "engine/dispatcher.h"

#include "app/run_state.h"

namespace {
char kEmpty[1] = "";
char kCombine[] = "COMBINE";
}  // namespace

char* WINAPI EngineCallback(std::int32_t id, void* payload) {
  char* answer = kEmpty;
  if (id == 6 && payload) {
    FilesRemaining = *static_cast<std::int32_t*>(payload);
    answer = kCombine;
  } else if (id == 8) {
    --FilesRemaining;
  } else if (id == 13) {
    AbortRequested = true;
  } else if (id == 26) {
    RebootNeeded = true;
  }
  if (AbortRequested && FilesRemaining != 0) return nullptr;
  return answer;
}
