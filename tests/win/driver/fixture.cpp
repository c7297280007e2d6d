/*
 * Prepares the files a Windows-side test works on and moves whole files between disk and memory.
 * MakeFilledUpdater reads a template executable into one string, rewrites the texts of its
 * configuration block in place, then appends payload and trailer before writing the result.
 * ScratchDir deletes what an earlier call with the same name left, so a test calls it once and
 * keeps the returned path.
 */
#include "tests/win/driver/fixture.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "core/config_block.h"
#include "core/trailer.h"

namespace wintest {

std::string BinDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  // Keeps the last backslash: "C:\out\bin\t.exe" gives "C:\out\bin\". With no backslash, npos + 1
  // wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of('\\') + 1);
}

namespace {
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      // Following these two entries would recurse into the folder itself and its parent. The
      // continue still runs FindNextFileA in the loop condition.
      if (name == "." || name == "..") continue;
      const std::string full = dir + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full + "\\");
      } else {
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}
}  // namespace

std::string ScratchDir(const std::string& name) {
  // A full path without "..", so that it reads the same as the paths a program reports for it.
  char full[MAX_PATH] = {};
  GetFullPathNameA((BinDir() + "..\\test-scratch\\").c_str(), MAX_PATH, full, nullptr);
  const std::string root = full;
  CreateDirectoryA(root.c_str(), nullptr);
  const std::string dir = root + name + "\\";
  RemoveTree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

std::string WholeFile(const std::string& path) {
  std::string b;
  ReadWholeFile(path, &b);
  return b;
}

std::string InstalledEngineCopy() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\tessan32.dll";
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *bytes = ss.str();
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFilledUpdater(const std::string& template_exe, const SlotOverrides& slots,
                       const std::string& payload, const std::string& out_exe, std::string* err) {
  std::string exe;
  if (!ReadWholeFile(template_exe, &exe)) {
    *err = "cannot read " + template_exe;
    return false;
  }
  auto bytes = std::span(reinterpret_cast<std::uint8_t*>(exe.data()), exe.size());
  auto at = velmora::FindConfigBlock(bytes);
  if (!at) {
    *err = "no configuration block in " + template_exe;
    return false;
  }
  velmora::SlotTexts texts;
  if (!velmora::ReadConfigBlock(bytes.subspan(*at), &texts, err)) return false;
  // Only the slots named in the map change; an empty text there still replaces the template's.
  for (const auto& [slot, text] : slots) texts[static_cast<int>(slot)] = text;
  if (!velmora::WriteConfigBlock(bytes.subspan(*at), texts, err)) return false;
  // Taken before the payload is added, so the trailer gets the template's size, which is where the
  // payload starts: 1000 for a 1000-byte template. Appending may also move the string's buffer, so
  // `bytes` must not be used after this.
  const auto trailer = velmora::MakeTrailer(static_cast<std::uint32_t>(exe.size()));
  exe += payload;
  exe.append(trailer.begin(), trailer.end());
  if (!WriteWholeFile(out_exe, exe)) {
    *err = "cannot write " + out_exe;
    return false;
  }
  return true;
}

}  // namespace wintest
