// The engine loader: the carried library goes out to a temporary file, is loaded by that file's
// full path, called once and removed again. Every failure before the call leaves no file behind
// and gives one of the loader's own results instead of calling the engine.
//
// The temporary folder belongs to the user, so any process of the user can rewrite a file there
// between our writing and loading it; an elevated updater would then run that process's library.
// So after writing, the file is opened again with sharing that lets others read it only, its
// bytes are checked against the resource while that handle is held, and it stays held through
// the refresh of the installed copy, the load and the call: what is checked is what is copied,
// loaded and run.
#include <windows.h>

#include <cstring>

#include "config/config.h"
#include "engine/loader.h"
#include "engine/version_number.h"
#include "resources/resource_ids.h"

namespace {

struct CarriedImage {
  const unsigned char* bytes = nullptr;
  DWORD length = 0;
};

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

// The library image in the engine resource; 0 on success, else a loader result.
std::int32_t FindCarriedImage(CarriedImage* image) {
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
  image->bytes = bytes + 4;
  image->length = length;
  return 0;
}

// Writes the image to `path` in one write; 0 on success, else a loader result.
std::int32_t WriteCarriedLibrary(const char* path, const CarriedImage& image) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kLoaderTempFileFailed;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, image.bytes, image.length, &written, nullptr);
  CloseHandle(file);
  return ok && written == image.length ? 0 : kLoaderTempFileFailed;
}

// True when the file behind `file`, read from its start, is exactly the image.
bool HoldsImage(HANDLE file, const CarriedImage& image) {
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      size.QuadPart != image.length)
    return false;
  unsigned char chunk[16384];
  DWORD checked = 0;
  while (checked < image.length) {
    const DWORD want =
        image.length - checked < sizeof chunk ? image.length - checked : sizeof chunk;
    DWORD got = 0;
    if (!ReadFile(file, chunk, want, &got, nullptr) || got != want ||
        std::memcmp(chunk, image.bytes + checked, got) != 0)
      return false;
    checked += got;
  }
  return true;
}

// Opens the written file so that no other process can write, replace or delete it while the
// handle is held, and checks that it still holds the image. Null when it cannot be held or has
// changed. A scanner that has the file open for a moment after it was written is waited for.
HANDLE HoldWrittenLibrary(const char* path, const CarriedImage& image) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 10; ++attempt) {
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(20);
  }
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (!HoldsImage(file, image)) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

}  // namespace

std::int32_t RunPatchEngine(const char* command_line, EngineCallbackFn callback,
                            std::int32_t wait) {
  char temp_dir[MAX_PATH];
  char temp_name[MAX_PATH];
  char temp_path[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, temp_dir);
  if (n == 0 || n >= MAX_PATH || GetTempFileNameA(temp_dir, "pdl", 0, temp_name) == 0)
    return kLoaderTempFileFailed;
  // The library is loaded by its full path, never through a search.
  const DWORD full = GetFullPathNameA(temp_name, MAX_PATH, temp_path, nullptr);
  if (full == 0 || full >= MAX_PATH) {
    DeleteFileA(temp_name);
    return kLoaderTempFileFailed;
  }

  CarriedImage image;
  std::int32_t result = FindCarriedImage(&image);
  if (result == 0) result = WriteCarriedLibrary(temp_path, image);
  HANDLE held = nullptr;
  if (result == 0) {
    held = HoldWrittenLibrary(temp_path, image);
    if (!held) result = kLoaderEngineChanged;
  }
  if (result != 0) {
    DeleteFileA(temp_path);
    return result;
  }
  if (SlotOn(velmora::ConfigSlot::RefreshInstalledEngine)) RefreshInstalledEngine(temp_path);

  HMODULE library = LoadLibraryA(temp_path);
  if (!library) {
    result = kLoaderNotLoadable;
  } else {
    auto entry = reinterpret_cast<PatchEngineEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(1))));
    result = entry ? entry(command_line, callback, wait) : kLoaderNoEntry;
    FreeLibrary(library);
  }
  CloseHandle(held);
  DeleteFileA(temp_path);
  return result;
}
