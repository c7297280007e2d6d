// Walking a path below the root on Windows: each folder on the way is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and backup semantics and checked on its handle; a reparse point, or
// a handle whose name is not the one asked for, is a link (kLink). Checked folders stay held for
// the run, so a run opens each folder once; under Wine every open and every name query is a
// round trip to the server, and a path of five folders cost ten of them per operation before.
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

// Attributes and size of an open handle, by the two queries that stay cheap under Wine.
bool Learn(HANDLE h, Facts* facts) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  facts->attributes = tag.FileAttributes;
  facts->size = 0;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return false;
  facts->size = std::uint64_t(standard.EndOfFile.QuadPart);
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = c == '/' ? '\\' : c;
  if (!s.empty()) CharUpperBuffA(s.data(), DWORD(s.size()));
  while (s.size() > 1 && s.back() == '\\' && s[s.size() - 2] != ':') s.pop_back();
  return s;
}

// Checks what a handle below the root is. A reparse point is refused; so is a handle whose name
// is not the one asked for: a link on the way was followed (Wine follows Unix symbolic links even
// with FILE_FLAG_OPEN_REPARSE_POINT, and shows them only in the handle's name). The name on the
// volume answers cheaply when it matches; otherwise the final path, in its normal form, decides
// (the two forms may differ on some file systems without any link).
bool Check(HANDLE h, const std::string& expected, const std::string& expected_name,
           const std::string& shown, Facts* facts, Error* err) {
  if (!Learn(h, facts)) return Fail(err, shown);
  if (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) return LinkFail(err, shown);
  std::string name;
  if (!expected_name.empty()) {
    name = VolumeName(h);
    if (!name.empty() && Upper(name) == Upper(expected_name)) return true;
  }
  const std::string final_path = FinalPath(h);
  if (final_path.empty() ? !name.empty() : Upper(final_path) != Upper(expected))
    return LinkFail(err, shown);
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

// The names of `rel`, without "." and empty ones; false for "..".
bool Split(std::string_view rel, const std::string& path, std::vector<std::string>* parts,
           Error* err) {
  while (!rel.empty()) {
    std::size_t sep = 0;
    while (sep < rel.size() && !IsSep(rel[sep])) ++sep;
    const std::string_view part = rel.substr(0, sep);
    if (part == "..") {
      err->status = Status::kOther;
      err->message = path + ": the path leaves the installation folder";
      return false;
    }
    if (!part.empty() && part != ".") parts->emplace_back(part);
    rel.remove_prefix(std::min(rel.size(), sep + 1));
  }
  return true;
}

void Append(std::string* s, std::string_view part) {
  if (!s->empty() && !IsSep(s->back())) *s += '\\';
  *s += part;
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

HANDLE HoldDirectory(const std::string& path, DWORD flags, bool* shared) {
  flags |= FILE_FLAG_BACKUP_SEMANTICS;
  if (shared) *shared = false;
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ, kShareHold, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    h = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (shared) *shared = true;
  }
  return h;
}

std::string VolumeName(HANDLE h) {
  std::vector<std::uint8_t> buf(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(WCHAR));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
    if (GetFileInformationByHandleEx(h, FileNameInfo, info, DWORD(buf.size()))) {
      const int wide = int(info->FileNameLength / sizeof(WCHAR));
      if (wide == 0) return "";
      BOOL lossy = FALSE;
      const int n =
          WideCharToMultiByte(CP_ACP, 0, info->FileName, wide, nullptr, 0, nullptr, &lossy);
      std::string s(std::size_t(n > 0 ? n : 0), '\0');
      if (n <= 0 || lossy ||
          WideCharToMultiByte(CP_ACP, 0, info->FileName, wide, s.data(), n, nullptr, &lossy) != n ||
          lossy)
        return "";  // not to be told in the ANSI code page: the final path decides
      return s;
    }
    if (GetLastError() != ERROR_MORE_DATA) return "";
    buf.resize(sizeof(FILE_NAME_INFO) + info->FileNameLength + sizeof(WCHAR));
  }
  return "";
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

HANDLE HeldDirs::Find(const std::string& key, DWORD* attributes) const {
  const auto it = held_.find(key);
  if (it == held_.end()) return INVALID_HANDLE_VALUE;
  if (attributes) *attributes = it->second.attributes;
  return it->second.h;
}

void HeldDirs::Keep(const std::string& key, HANDLE h, DWORD attributes) {
  const auto [it, added] = held_.emplace(key, Held{h, attributes});
  if (!added) CloseHandle(h);
}

void HeldDirs::Forget(const std::string& key) {
  for (auto it = held_.lower_bound(key);
       it != held_.end() && it->first.compare(0, key.size(), key) == 0;) {
    const bool below =
        key.empty() || it->first.size() == key.size() || it->first[key.size()] == '\\';
    if (!below) {
      ++it;
      continue;
    }
    CloseHandle(it->second.h);
    it = held_.erase(it);
  }
}

void HeldDirs::Clear() {
  for (const auto& [key, held] : held_) CloseHandle(held.h);
  held_.clear();
}

bool KeyOf(const Tree& t, const std::string& path, std::string* key) {
  std::string_view rel;
  std::vector<std::string> parts;
  Error ignored;
  if (t.final_root.empty() || !Below(t.root, path, &rel) || !Split(rel, path, &parts, &ignored))
    return false;
  key->clear();
  for (const std::string& part : parts) {
    if (!key->empty()) *key += '\\';
    *key += Upper(part);
  }
  return true;
}

bool Walk(const Tree& t, const std::string& path, bool hold_last, Place* p, Error* err) {
  std::string_view rel;
  if (t.final_root.empty() || !Below(t.root, path, &rel)) {
    p->full = path;
    return true;
  }
  p->confined = true;
  std::vector<std::string> parts;
  if (!Split(rel, path, &parts, err)) return false;
  p->full = t.final_root;
  p->volume_name = t.volume_name;
  std::string shown = t.root, key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Append(&p->full, parts[i]);
    Append(&shown, parts[i]);
    if (!p->volume_name.empty()) Append(&p->volume_name, parts[i]);
    if (i + 1 == parts.size() && !hold_last) break;
    if (!key.empty()) key += '\\';
    key += Upper(parts[i]);
    if (t.held && t.held->Find(key) != INVALID_HANDLE_VALUE) continue;  // checked and held
    bool shared = false;
    const HANDLE h = HoldDirectory(p->full, FILE_FLAG_OPEN_REPARSE_POINT, &shared);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      return Fail(err, shown, e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
    }
    Facts facts;
    if (!Check(h, p->full, p->volume_name, shown, &facts, err)) {
      CloseHandle(h);
      return false;
    }
    if (!(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(h);
      return Fail(err, shown, ERROR_PATH_NOT_FOUND);
    }
    // One that others may move (opened with delete sharing) is checked again each time.
    if (t.held && !shared)
      t.held->Keep(key, h, facts.attributes);
    else
      p->held.push_back(h);
  }
  return true;
}

HANDLE OpenLast(const Place& p, const std::string& path, DWORD access, DWORD share,
                DWORD disposition, DWORD flags, Facts* facts, Error* err) {
  if (p.confined) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileA(p.full.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(err, path);
    return h;
  }
  Facts scratch;
  if (p.confined && !Check(h, p.full, p.volume_name, path, facts ? facts : &scratch, err)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  if (!p.confined && facts && !Learn(h, facts)) {
    Fail(err, path);
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// What stands at the last name of a place below the root, checked: kNone when nothing does.
bool Inspect(const Place& p, const std::string& path, Facts* facts, Error* err) {
  Handle h(OpenLast(p, path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, facts, err));
  return h.ok();
}

}  // namespace velmora::fs::win32
