// The fixed file version of a library file. The version functions live in version.dll, which is
// not imported at load time: a program started from a downloads folder would otherwise pick up a
// planted version.dll there. It is loaded at run time from the system directory only.
#include <windows.h>

#include <vector>

#include "engine/loader.h"
#include "engine/version_number.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {
using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);

template <typename Fn>
Fn Entry(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

HMODULE SystemVersionLibrary() {
  static HMODULE module = [] {
    HMODULE m = LoadLibraryExA("version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) {
      // Systems without the search flag: name the system directory's copy by its full path.
      char path[MAX_PATH];
      const UINT n = GetSystemDirectoryA(path, MAX_PATH);
      if (n > 0 && n < MAX_PATH - 13) {
        lstrcatA(path, "\\version.dll");
        m = LoadLibraryA(path);
      }
    }
    return m;
  }();
  return module;
}
}  // namespace

std::int32_t FileVersionNumber(const char* path) {
  HMODULE lib = SystemVersionLibrary();
  if (!lib) return 0;
  auto size_of = Entry<SizeFn>(lib, "GetFileVersionInfoSizeA");
  auto read = Entry<InfoFn>(lib, "GetFileVersionInfoA");
  auto query = Entry<QueryFn>(lib, "VerQueryValueA");
  if (!size_of || !read || !query) return 0;
  DWORD handle = 0;
  const DWORD size = size_of(path, &handle);
  if (size == 0) return 0;
  std::vector<char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_size = 0;
  if (!read(path, 0, size, block.data()) ||
      !query(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &info_size) || !info ||
      info_size < sizeof(VS_FIXEDFILEINFO))
    return 0;
  return VersionNumberOf(info->dwFileVersionMS);
}
