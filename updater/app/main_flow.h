// The program's entry and the spine of every run.
#pragma once

#include <windows.h>

int RunMainFlow(HINSTANCE instance, const char* tail, int show);

// A string-table text in the ring of four 512-byte buffers.
const char* LoadResourceText(UINT id);

// The program's own full path (at most 259 characters), taken at start.
extern char OwnPath[260];
