// The program's entry for the Windows GUI subsystem. Before anything else it narrows the places
// Windows takes libraries from to the system directory: the updater is typically run from a
// downloads folder, where a planted library must never be picked up.
#include <windows.h>

#include "app/main_flow.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {
void RestrictLibrarySearch() {
  // Not every Windows 7 has it, so it is looked up rather than imported.
  using SetDirsFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto set_dirs = kernel ? reinterpret_cast<SetDirsFn>(reinterpret_cast<void*>(
                               GetProcAddress(kernel, "SetDefaultDllDirectories")))
                         : nullptr;
  if (set_dirs) set_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int show) {
  RestrictLibrarySearch();
  return RunMainFlow(instance, tail, show);
}
