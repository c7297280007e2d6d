// The run flags and the file counter through which window procedures, dialogs and the engine
// callback tell the main flow that the user wants to stop. Plain values on the one thread.
#pragma once

#include <cstdint>

extern bool AbortRequested;
extern bool EngineRunning;
extern bool CloseRequested;
extern bool RebootNeeded;
extern std::int32_t FilesRemaining;
