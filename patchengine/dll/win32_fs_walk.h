// The Windows file system's way below the root: opening each folder on the way without following a
// link, checking what was opened, and holding it open so that it cannot be swapped while it is
// used. Shared by the operations in win32_fs_win32.cpp.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "patchengine/core/filesystem.h"

namespace velmora::fs::win32 {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The directories on the way are held open without FILE_SHARE_DELETE, so that none of them can be
// renamed away and replaced by a junction between the check and the use.
constexpr DWORD kShareHold = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Sets `err` from a system error code (or the last error) for `path`; always false.
bool Fail(Error* err, const std::string& path, DWORD code);
bool Fail(Error* err, const std::string& path);

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// What the checks learn about an opened name, from the two cheap handle queries (the full
// BY_HANDLE_FILE_INFORMATION asks the volume for its serial number, which costs a lot under Wine).
struct Facts {
  DWORD attributes = 0;
  std::uint64_t size = 0;
};

// Opens a directory to hold it (`flags` besides backup semantics): without FILE_SHARE_DELETE, or,
// when another program already has it open for deleting, with it (checked all the same, only not
// protected from being moved meanwhile; `*shared` then says so).
HANDLE HoldDirectory(const std::string& path, DWORD flags, bool* shared = nullptr);

// Where an open handle really is, as a normal path ("C:\...", "\\server\share\..."); empty
// when the system cannot say.
std::string FinalPath(HANDLE h);

// The handle's name on its volume ("\dir\file"), as the file system reports it; empty when it
// cannot say. Much cheaper than FinalPath, and, like it, it shows where a followed link led.
std::string VolumeName(HANDLE h);

// The checked folders below the root, held open without FILE_SHARE_DELETE for as long as the
// root stays (they cannot be renamed, removed or replaced meanwhile), so that each is opened and
// checked once per run rather than once per operation. Keyed by the folder's path below the root
// in upper case; the engine's own renames and removals of folders forget them first.
class HeldDirs {
 public:
  HeldDirs() = default;
  HeldDirs(const HeldDirs&) = delete;
  HeldDirs& operator=(const HeldDirs&) = delete;
  ~HeldDirs() { Clear(); }
  // The held handle (and the attributes seen when it was checked), or INVALID_HANDLE_VALUE.
  HANDLE Find(const std::string& key, DWORD* attributes = nullptr) const;
  void Keep(const std::string& key, HANDLE h, DWORD attributes);
  // Closes the folder `key` and every folder below it.
  void Forget(const std::string& key);
  void Clear();

 private:
  struct Held {
    HANDLE h;
    DWORD attributes;
  };
  std::map<std::string, Held> held_;
};

// The root an operation is confined to. `volume_name` is the root's VolumeName; `held` may be
// null (nothing is kept beyond the operation).
struct Tree {
  std::string root;        // as the engine names it
  std::string final_root;  // where it really is
  std::string volume_name;
  HeldDirs* held = nullptr;
};

// The key of `path` in HeldDirs; false when `path` is not below the root.
bool KeyOf(const Tree& t, const std::string& path, std::string* key);

// Below the root: the path rebuilt on the root's final path, with every directory on the way
// opened without following a link, checked, and held open (by the place, or by the tree's held
// folders) until the operation is done. Elsewhere: the path as it is, with links followed as
// before.
struct Place {
  bool confined = false;
  std::string full;
  std::string volume_name;  // what VolumeName of the last name must say, below the root
  std::vector<HANDLE> held;
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    for (HANDLE h : held) CloseHandle(h);
  }
};

// Finds the place of `path` (below the tree's root, or elsewhere); with `hold_last` the last name
// is a directory, held as well.
bool Walk(const Tree& t, const std::string& path, bool hold_last, Place* p, Error* err);

// Opens the last name of a place; below the root without following a link there, and checked.
// INVALID_HANDLE_VALUE (with `err` set) on failure.
HANDLE OpenLast(const Place& p, const std::string& path, DWORD access, DWORD share,
                DWORD disposition, DWORD flags, Facts* facts, Error* err);

// What stands at the last name of a place, checked as OpenLast checks it; false (kNotFound,
// kLink, ...) when nothing usable does.
bool Inspect(const Place& p, const std::string& path, Facts* facts, Error* err);

}  // namespace velmora::fs::win32
