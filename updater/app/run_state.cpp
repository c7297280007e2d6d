/*
 * Gives the run's shared flags and counter their cleared starting values.
 */
#include "app/run_state.h"

bool AbortRequested = false;
bool EngineRunning = false;
bool CloseRequested = false;
bool RebootNeeded = false;
std::int32_t FilesRemaining = 0;
