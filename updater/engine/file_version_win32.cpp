// The fixed file version of a library file. The version functions live in version.dll, which is
// not imported at load time: a program started from a downloads folder would otherwise pick up a
// planted version.dll there. It is loaded at run time from the system directory only.
#include <windows.h>

#include <vector>

#include "app/system_library.h"
#include "engine/loader.h"
#include "engine/version_number.h"

namespace {
using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);

HMODULE SystemVersionLibrary() {
  static HMODULE module = LoadSystemLibrary("version.dll");
  return module;
}
}  // namespace

std::int32_t FileVersionNumber(const char* path) {
  HMODULE lib = SystemVersionLibrary();
  if (!lib) return 0;
  auto size_of = SystemEntry<SizeFn>(lib, "GetFileVersionInfoSizeA");
  auto read = SystemEntry<InfoFn>(lib, "GetFileVersionInfoA");
  auto query = SystemEntry<QueryFn>(lib, "VerQueryValueA");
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
