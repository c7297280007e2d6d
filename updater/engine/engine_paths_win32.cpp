// The engine's forms of the run's two paths, from the code page conversions and the short names
// of the Windows API. The own path is also checked against the module's real (wide) name: a name
// with a character that the ANSI code page lacks is already lost in OwnPath, while its short
// form still names the file.
#include <windows.h>

#include <string>

#include "app/locate.h"
#include "app/main_flow.h"
#include "app/pump.h"
#include "app/run_checkpoint.h"
#include "engine/engine_paths.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"

std::string EngineOwnPath;
std::string EngineLocatedDirectory;

namespace {

bool SurvivesOem(std::string_view ansi) {
  return velmora::SurvivesOemRoundTrip(
      ansi,
      [](std::string_view text) {
        std::string oem(text);
        if (!oem.empty()) CharToOemBuffA(oem.data(), oem.data(), static_cast<DWORD>(oem.size()));
        return oem;
      },
      [](std::string_view text) {
        std::string back(text);
        if (!back.empty())
          OemToCharBuffA(back.data(), back.data(), static_cast<DWORD>(back.size()));
        return back;
      });
}

// The module's real name, also where it is longer than OwnPath can hold: its short form may fit.
std::wstring ModuleName() {
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n < name.size() ? n : 0);
  return name;
}

std::wstring Widened(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int size = static_cast<int>(ansi.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), n);
  return wide;
}

// The ANSI form of a wide name, or "" when a character has none.
std::string Narrowed(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                    nullptr, &lossy);
  if (n <= 0 || lossy) return {};
  std::string ansi(n, '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi.data(), n, nullptr,
                      &lossy);
  return lossy ? std::string() : ansi;
}

std::wstring ShortOf(const std::wstring& path) {
  if (path.empty()) return {};
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring out(size, L'\0');
  const DWORD n = GetShortPathNameW(path.c_str(), out.data(), size);
  out.resize(n < size ? n : 0);
  return out;
}

[[noreturn]] void CannotPass(UINT text_id) {
  MessageBoxA(DialogOwner(), LoadResourceText(text_id), LoadResourceText(IDS_PATCH_ERROR),
              MB_OK | MB_ICONERROR);
  EndRunWith(kExitPathNotPassable);
}

}  // namespace

void TakeEngineOwnPath() {
  const std::wstring module = ModuleName();
  // OwnPath is exact when it converts back to the module's real name.
  auto form = velmora::EnginePathForm(OwnPath, Widened(OwnPath) == module, SurvivesOem,
                                      [&] { return Narrowed(ShortOf(module)); });
  if (!form) CannotPass(IDS_OWN_FOLDER_NOT_PASSABLE);
  EngineOwnPath = std::move(*form);
}

void TakeEngineLocatedDirectory() {
  // The directory comes from the ANSI open-file dialog: its ANSI name is all there is.
  const std::string located = LocatedDirectory;
  auto form = velmora::EnginePathForm(located, true, SurvivesOem, [&] {
    return located.empty() ? std::string() : Narrowed(ShortOf(Widened(located)));
  });
  if (!form) CannotPass(IDS_SYSTEM_FOLDER_NOT_PASSABLE);
  EngineLocatedDirectory = std::move(*form);
}
