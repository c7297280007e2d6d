// The program's entry and the spine of every run.
#pragma once

#include <windows.h>

int RunMainFlow(HINSTANCE instance, const char* tail, int show);

// A string-table text in the ring of four 512-byte buffers.
const char* LoadResourceText(UINT id);
