// Reads an update executable the way Windows does, for the identity test: its version resource
// through the version functions Explorer uses, icon 110 in every size its group lists (each must
// load at exactly that size), and the resources the updater itself needs (the engine library, the
// dialog templates, the string table), all through the loader's own resource lookup. Prints one
// "key=value" line per fact; a script compares them.
//
//   identity-check.exe EXE
#include <windows.h>

#include <cstdio>
#include <string>

#include "updater/resources/resource_ids.h"

namespace {

void PrintVersion(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  std::printf("version-size=%lu\n", size);
  if (size == 0) return;
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(path, 0, size, data.data())) {
    std::printf("version-read=failed\n");
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    std::printf("FixedFileVersion=%d.%d.%d.%d\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("FixedProductVersion=%d.%d.%d.%d\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
  }
  // The language and code page of the first translation name the string table.
  WORD* translation = nullptr;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &len) ||
      len < 4) {
    std::printf("translation=none\n");
    return;
  }
  char table[64];
  std::snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", translation[0],
                translation[1]);
  for (const char* key : {"CompanyName", "ProductName", "FileDescription", "FileVersion",
                          "ProductVersion", "LegalCopyright", "OriginalFilename", "InternalName"}) {
    char* value = nullptr;
    const std::string q = std::string(table) + key;
    if (VerQueryValueA(data.data(), q.c_str(), reinterpret_cast<void**>(&value), &len) && value)
      std::printf("%s=%s\n", key, value);
    else
      std::printf("%s=(none)\n", key);
  }
}

void PrintIcons(HMODULE m) {
  HRSRC group = FindResourceA(m, MAKEINTRESOURCEA(IDI_UPDATER), MAKEINTRESOURCEA(14));
  if (!group) {
    std::printf("icon-group=none\n");
    return;
  }
  auto* dir = static_cast<BYTE*>(LockResource(LoadResource(m, group)));
  const DWORD dir_size = SizeofResource(m, group);
  const int count = dir_size >= 6 ? dir[4] | dir[5] << 8 : 0;
  std::printf("icon-count=%d\n", count);
  for (int i = 0; i < count && 6u + 14u * (i + 1) <= dir_size; ++i) {
    const BYTE* e = dir + 6 + 14 * i;
    const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const int bits = e[6] | e[7] << 8;
    // Which image Windows picks for this size, and whether that image loads at that size.
    const int picked = LookupIconIdFromDirectoryEx(dir, TRUE, w, h, LR_DEFAULTCOLOR);
    const int listed = e[12] | e[13] << 8;
    HICON icon = static_cast<HICON>(
        LoadImageA(m, MAKEINTRESOURCEA(IDI_UPDATER), IMAGE_ICON, w, h, LR_DEFAULTCOLOR));
    int got_w = 0, got_h = 0;
    ICONINFO info{};
    if (icon && GetIconInfo(icon, &info)) {
      BITMAP bm{};
      GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
      got_w = bm.bmWidth;
      got_h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    if (icon) DestroyIcon(icon);
    std::printf("icon %dx%d %d-bit: picked=%s loaded=%dx%d\n", w, h, bits,
                picked == listed ? "itself" : "another", got_w, got_h);
  }
}

void PrintResources(HMODULE m) {
  HRSRC engine = FindResourceA(m, MAKEINTRESOURCEA(ENGINE_RESOURCE_NAME),
                               MAKEINTRESOURCEA(ENGINE_RESOURCE_TYPE));
  std::printf("engine-resource=%lu\n", engine ? SizeofResource(m, engine) : 0);
  if (engine) {
    // The resource is a 32-bit length and the library image: the image must start with MZ.
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(m, engine)));
    const DWORD len = p[0] | p[1] << 8 | p[2] << 16 | DWORD(p[3]) << 24;
    std::printf("engine-image=%s\n",
                len + 4 == SizeofResource(m, engine) && p[4] == 'M' && p[5] == 'Z' ? "ok" : "bad");
  }
  int dialogs = 0;
  for (const char* name : {"StatusBox", "ConfirmDialog", "ConfigurationDialog", "PasswordDialog",
                           "DiskChangeDialog", "ConfirmationDialog"})
    dialogs += FindResourceA(m, name, MAKEINTRESOURCEA(5)) != nullptr;
  std::printf("dialogs=%d\n", dialogs);
  char text[128] = {};
  LoadStringA(m, IDS_UPDATE_ABORTED, text, sizeof text);
  std::printf("string14=%s\n", text);
  HRSRC manifest = FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  std::printf("manifest=%s\n", manifest ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: identity-check.exe EXE\n");
    return 2;
  }
  PrintVersion(argv[1]);
  HMODULE m = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m) {
    std::printf("load=failed %lu\n", GetLastError());
    return 1;
  }
  PrintIcons(m);
  PrintResources(m);
  FreeLibrary(m);
  return 0;
}
