// STAND-IN until the locate dialogs are built: locating always ends the run.
#include <windows.h>

#include "app/locate.h"
#include "app/pump.h"
#include "app/run_state.h"

char LocatedDirectory[kPathBufferSize];
char FoundDirectory[kPathBufferSize];

void LocateSystem() { AbortRun(); }
void AnswerFindRequest(const char*) { AbortRequested = true; }
