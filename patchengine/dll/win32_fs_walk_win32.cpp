// Walking a path below the root on Windows: each folder on the way is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and backup semantics and checked on its handle; a reparse point, or
// a handle whose final path is not the one asked for, is a link (kLink).
#include <algorithm>

#include "patchengine/dll/win32_fs_walk.h"

namespace velmora::fs::win32 {
namespace {

bool LinkFail(Error* err, const std::string& path) {
  err->status = Status::kLink;
  err->message = path + ": a link or reparse point inside the installation folder; not followed";
  return false;
}

bool IsSep(char c) {
  return c == '\\' || c == '/';
}

std::string Upper(std::string s) {
  for (char& c : s) c = c == '/' ? '\\' : c;
  if (!s.empty()) CharUpperBuffA(s.data(), DWORD(s.size()));
  while (s.size() > 1 && s.back() == '\\' && s[s.size() - 2] != ':') s.pop_back();
  return s;
}

// Checks what a handle below the root is. A reparse point is refused; so is a handle whose final
// path is not `expected`: a link on the way was followed (Wine follows Unix symbolic links even
// with FILE_FLAG_OPEN_REPARSE_POINT, and shows them only in the final path).
bool Check(HANDLE h, const std::string& expected, const std::string& shown,
           BY_HANDLE_FILE_INFORMATION* info, Error* err) {
  if (!GetFileInformationByHandle(h, info)) return Fail(err, shown);
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return LinkFail(err, shown);
  const std::string final_path = FinalPath(h);
  if (!final_path.empty() && Upper(final_path) != Upper(expected)) return LinkFail(err, shown);
  return true;
}

// The part of `path` below `root`; false when `path` is not `root` or below it.
bool Below(const std::string& root, const std::string& path, std::string_view* rel) {
  if (root.empty() || path.size() < root.size()) return false;
  if (Upper(path.substr(0, root.size())) != Upper(root)) return false;
  std::string_view rest = std::string_view(path).substr(root.size());
  if (!rest.empty() && !IsSep(rest.front()) && !IsSep(root.back())) return false;
  while (!rest.empty() && IsSep(rest.front())) rest.remove_prefix(1);
  *rel = rest;
  return true;
}

}  // namespace

bool Fail(Error* err, const std::string& path, DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      err->status = Status::kNotFound;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      err->status = Status::kInUse;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      err->status = Status::kAccessDenied;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      err->status = Status::kDiskFull;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      err->status = Status::kExists;
      break;
    case ERROR_DIR_NOT_EMPTY:
      err->status = Status::kNotEmpty;
      break;
    default:
      err->status = Status::kOther;
      break;
  }
  char text[256] = "";
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string why = n ? std::string(text, n) : "error " + std::to_string(code);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
    why.pop_back();
  err->message = path + ": " + why;
  return false;
}

bool Fail(Error* err, const std::string& path) {
  return Fail(err, path, GetLastError());
}

// Where an open handle really is, as a normal path ("C:\...", "\\server\share\..."); empty when
// the system cannot say.
HANDLE HoldDirectory(const std::string& path, DWORD flags) {
  flags |= FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ, kShareHold, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
    h = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  return h;
}

std::string FinalPath(HANDLE h) {
  std::vector<char> buf(MAX_PATH + 1);
  DWORD n = 0;
  for (DWORD flags : {DWORD(FILE_NAME_NORMALIZED), DWORD(FILE_NAME_OPENED)}) {
    n = GetFinalPathNameByHandleA(h, buf.data(), DWORD(buf.size()), flags | VOLUME_NAME_DOS);
    if (n >= buf.size()) {
      buf.resize(n + 1);
      n = GetFinalPathNameByHandleA(h, buf.data(), DWORD(buf.size()), flags | VOLUME_NAME_DOS);
    }
    if (n > 0 && n < buf.size()) break;
    n = 0;
  }
  std::string s(buf.data(), n);
  if (s.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + s.substr(8);
  if (s.rfind("\\\\?\\", 0) == 0) return s.substr(4);
  return s;
}

bool Walk(const std::string& root, const std::string& final_root, const std::string& path,
          bool hold_last, Place* p, Error* err) {
  std::string_view rel;
  if (final_root.empty() || !Below(root, path, &rel)) {
    p->full = path;
    return true;
  }
  p->confined = true;
  std::vector<std::string> parts;
  while (!rel.empty()) {
    std::size_t sep = 0;
    while (sep < rel.size() && !IsSep(rel[sep])) ++sep;
    const std::string_view part = rel.substr(0, sep);
    if (part == "..") {
      err->status = Status::kOther;
      err->message = path + ": the path leaves the installation folder";
      return false;
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    rel.remove_prefix(std::min(rel.size(), sep + 1));
  }
  p->full = final_root;
  std::string shown = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::string* s : {&p->full, &shown}) {
      if (!s->empty() && !IsSep(s->back())) *s += '\\';
      *s += parts[i];
    }
    if (i + 1 == parts.size() && !hold_last) break;
    const HANDLE h = HoldDirectory(p->full, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      return Fail(err, shown, e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
    }
    p->held.push_back(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!Check(h, p->full, shown, &info, err)) return false;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return Fail(err, shown, ERROR_PATH_NOT_FOUND);
  }
  return true;
}

HANDLE OpenLast(const Place& p, const std::string& path, DWORD access, DWORD share,
                DWORD disposition, DWORD flags, BY_HANDLE_FILE_INFORMATION* info, Error* err) {
  if (p.confined) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileA(p.full.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(err, path);
    return h;
  }
  BY_HANDLE_FILE_INFORMATION scratch;
  if (p.confined && !Check(h, p.full, path, info ? info : &scratch, err)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  if (!p.confined && info && !GetFileInformationByHandle(h, info)) {
    Fail(err, path);
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// What stands at the last name of a place below the root, checked: kNone when nothing does.
bool Inspect(const Place& p, const std::string& path, BY_HANDLE_FILE_INFORMATION* info,
             Error* err) {
  Handle h(OpenLast(p, path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, info, err));
  return h.ok();
}

}  // namespace velmora::fs::win32
