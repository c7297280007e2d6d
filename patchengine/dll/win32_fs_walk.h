// The Windows file system's way below the root: opening each folder on the way without following a
// link, checking what was opened, and holding it open while one operation runs. Shared by the
// operations in win32_fs_win32.cpp.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "patchengine/core/filesystem.h"

namespace velmora::fs::win32 {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The directories on the way are held open without FILE_SHARE_DELETE while an operation runs, so
// that none of them can be renamed away and replaced by a junction between the check and the use.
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

// Opens a directory to hold it (`flags` besides backup semantics): without FILE_SHARE_DELETE, or,
// when another program already has it open for deleting, with it (checked all the same, only not
// protected from being moved meanwhile).
HANDLE HoldDirectory(const std::string& path, DWORD flags);

// Where an open handle really is, as a normal path ("C:\...", "\\server\share\..."); empty
// when the system cannot say.
std::string FinalPath(HANDLE h);

// Below the root: the path rebuilt on the root's final path, with every directory on the way
// opened without following a link, checked, and held open until the operation is done.
// Elsewhere: the path as it is, with links followed as before.
struct Place {
  bool confined = false;
  std::string full;
  std::vector<HANDLE> held;
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    for (HANDLE h : held) CloseHandle(h);
  }
};

// Finds the place of `path` (below `root`, whose final path is `final_root`, or elsewhere); with
// `hold_last` the last name is a directory, held as well.
bool Walk(const std::string& root, const std::string& final_root, const std::string& path,
          bool hold_last, Place* p, Error* err);

// Opens the last name of a place; below the root without following a link there, and checked.
// INVALID_HANDLE_VALUE (with `err` set) on failure.
HANDLE OpenLast(const Place& p, const std::string& path, DWORD access, DWORD share,
                DWORD disposition, DWORD flags, BY_HANDLE_FILE_INFORMATION* info, Error* err);

// What stands at the last name of a place, checked as OpenLast checks it; false (kNotFound,
// kLink, ...) when nothing usable does.
bool Inspect(const Place& p, const std::string& path, BY_HANDLE_FILE_INFORMATION* info, Error* err);

}  // namespace velmora::fs::win32
