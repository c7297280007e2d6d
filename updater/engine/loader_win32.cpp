// The engine loader: the carried library goes out to a temporary file, is loaded by that file's
// full path, called once and removed again. Every failure before the call leaves no file behind
// and gives one of the loader's own results instead of calling the engine.
#include <windows.h>

#include <cstring>

#include "config/config.h"
#include "engine/loader.h"
#include "engine/version_number.h"
#include "resources/resource_ids.h"

namespace {
// The installed copy in the Windows directory is replaced only by a newer carried library.
void RefreshInstalledEngine(const char* temp_path) {
  char installed[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(installed, MAX_PATH);
  static const char kName[] = "\\tessan32.dll";
  if (n == 0 || n + sizeof kName > MAX_PATH) return;
  std::memcpy(installed + n, kName, sizeof kName);
  const std::int32_t installed_number = FileVersionNumber(installed);
  const std::int32_t carried_number = FileVersionNumber(temp_path);
  if (InstalledCopyIsOlder(installed_number, carried_number))
    CopyFileA(temp_path, installed, FALSE);  // a failed copy leaves the run on the temporary one
}

// Writes the resource's library image to `path`; 0 on success, else a loader result.
std::int32_t WriteCarriedLibrary(const char* path) {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(ENGINE_RESOURCE_NAME),
                              MAKEINTRESOURCEA(ENGINE_RESOURCE_TYPE));
  if (!found) return kLoaderNoResource;
  HGLOBAL loaded = LoadResource(self, found);
  const auto* bytes = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
  if (!bytes) return kLoaderNoResource;
  const DWORD size = SizeofResource(self, found);
  if (size < 4) return kLoaderBadResource;
  const DWORD length =
      DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
  if (length > size - 4) return kLoaderBadResource;
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kLoaderTempFileFailed;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes + 4, length, &written, nullptr);
  CloseHandle(file);
  return ok && written == length ? 0 : kLoaderTempFileFailed;
}
}  // namespace

std::int32_t RunPatchEngine(const char* command_line, EngineCallbackFn callback,
                            std::int32_t wait) {
  char temp_dir[MAX_PATH];
  char temp_path[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp_dir);
  if (n == 0 || n >= MAX_PATH || GetTempFileNameA(temp_dir, "pdl", 0, temp_path) == 0)
    return kLoaderTempFileFailed;

  std::int32_t result = WriteCarriedLibrary(temp_path);
  if (result != 0) {
    DeleteFileA(temp_path);
    return result;
  }
  if (SlotOn(velmora::ConfigSlot::RefreshInstalledEngine)) RefreshInstalledEngine(temp_path);

  HMODULE library = LoadLibraryA(temp_path);
  if (!library) {
    DeleteFileA(temp_path);
    return kLoaderNotLoadable;
  }
  auto entry = reinterpret_cast<PatchEngineEntry>(
      reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(1))));
  if (!entry) {
    result = kLoaderNoEntry;
  } else {
    result = entry(command_line, callback, wait);
  }
  FreeLibrary(library);
  DeleteFileA(temp_path);
  return result;
}
