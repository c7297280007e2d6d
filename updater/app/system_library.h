// A library of the system directory loaded when it is first needed rather than imported: the
// program is typically run from a downloads folder, where a planted copy must never be picked up,
// and an import loads its library (and all it imports) at every start, used or not.
#pragma once

#include <windows.h>

// The system directory's copy of `name` (e.g. "version.dll"), loaded once; null when it cannot be.
HMODULE LoadSystemLibrary(const char* name);

// An entry of such a library; null when the library or the entry is missing.
template <typename Fn>
Fn SystemEntry(HMODULE library, const char* entry) {
  return library ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, entry)))
                 : nullptr;
}
