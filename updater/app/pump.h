// Message pumping between the main flow's steps and the run's early ending.
#pragma once

#include <cstdint>

// -1 when no quit message was met, else the quit message's code.
std::int32_t PumpMessages();
// Returns only when no quit message was met; otherwise ends the run.
void PumpBetweenSteps();
// Destroys MainWindow and ends the run with exit code 1. Does not return.
[[noreturn]] void AbortRun();
// The same with another exit code, for a run that cannot go on.
[[noreturn]] void EndRunWith(std::int32_t exit_code);
