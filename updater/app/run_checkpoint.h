// The run's early ending. Only the main flow's own steps (the pumps between steps and AbortRun,
// called from the main flow and from locating the system) throw it, and only RunMainFlow catches
// it, so every frame on the way out runs its destructors. It never starts inside a window
// procedure, a dialog procedure or the engine callback, where it would cross system code.
#pragma once

#include <cstdint>

struct RunEnding {
  // 1: AbortRun; -1: a quit message with code 0 between steps; kExitPathNotPassable; else that
  // quit message's code.
  std::int32_t value;
};

// The program's own path or the located directory cannot be handed to the engine intact.
inline constexpr std::int32_t kExitPathNotPassable = 247;

// The exit code of a run that ended early with `value`.
inline int ExitCodeOfEnding(std::int32_t value) {
  return value == -1 ? 0 : value;
}
