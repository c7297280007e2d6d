// Windows file operations for the engine library. Every new file is flushed to the disk before it
// counts, and moves are MoveFileEx with write-through, so that a journal phase written after them
// never describes work the disk does not hold yet. Below the root no operation follows a link or
// reparse point (see win32_fs.h).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "patchengine/dll/win32_fs.h"
#include "patchengine/dll/win32_fs_walk.h"

namespace velmora::fs {

using namespace win32;

namespace {
// Upper bound of one read or write call, 1 MiB. The loops below ask for the smaller of this and
// what is left, so narrowing the size to a DWORD never cuts it.
constexpr DWORD kChunk = 1 << 20;
}  // namespace

Win32FileSystem::Win32FileSystem() = default;

// The held folders go before the root handle. This is done by hand, because members are destroyed
// only after this body has run.
Win32FileSystem::~Win32FileSystem() {
  held_.reset();
  if (root_handle_ != INVALID_HANDLE_VALUE) CloseHandle(root_handle_);
}

// A snapshot made anew for each operation. It borrows the held folders by raw pointer, so it must
// not be kept across SetRoot, which replaces them. With an empty final_root_, Walk treats every
// path as lying elsewhere.
Tree Win32FileSystem::tree() const {
  return Tree{root_, final_root_, volume_name_, held_.get()};
}

// Lets go of the held handles of a folder and of those below it, which would otherwise block its
// move or removal. A path outside the root has no key, and nothing happens.
void Win32FileSystem::Forget(const std::string& path) {
  std::string key;
  if (held_ && KeyOf(tree(), path, &key)) held_->Forget(key);
}

// Everything that can fail is done on locals first; the members change only at the end, so a
// failed call leaves the earlier root and its held folders in place.
bool Win32FileSystem::SetRoot(const std::string& dir, Error* err) {
  Changed();
  // The root itself may be a link or junction: opening it resolves it, once; the handle is held
  // (without FILE_SHARE_DELETE) so that the folder cannot be moved away while it is the root.
  HANDLE h = HoldDirectory(dir, 0);
  if (h == INVALID_HANDLE_VALUE) return Fail(err, dir);
  BY_HANDLE_FILE_INFORMATION info;
  // Backup semantics open files as well as directories, so the attribute has to tell them apart. A
  // plain file is reported as a path that was not found.
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return Fail(err, dir, ERROR_PATH_NOT_FOUND);
  }
  std::string final_path = FinalPath(h);
  // An empty final root would switch the confinement off in Walk and KeyOf, so the name as given
  // stands in.
  if (final_path.empty()) final_path = dir;
  // Trailing separators are cut, but a lone "\" (the root of a volume) stays. Append adds no
  // second separator to it, so "\" and "data" give "\data", the form Check compares with.
  std::string volume_name = VolumeName(h);
  while (volume_name.size() > 1 && volume_name.back() == '\\') volume_name.pop_back();
  held_ = std::make_unique<HeldDirs>();  // those of an earlier root closed
  if (root_handle_ != INVALID_HANDLE_VALUE) CloseHandle(root_handle_);
  root_handle_ = h;
  root_ = dir;
  final_root_ = final_path;
  volume_name_ = volume_name;
  return true;
}

// Only the slashes of `relative` are turned; `dir` is copied as it is. "C:\Game" and "data/a.bin"
// give "C:\Game\data\a.bin". A ".." passes through here and is refused later, by Walk, for paths
// below the root.
std::string Win32FileSystem::Join(std::string_view dir, std::string_view relative) const {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  for (char c : relative) out += c == '/' ? '\\' : c;
  return out;
}

// Answers IsLink, KindOf, FileSize and IsReadOnly from one remembered result, so several questions
// in a row about one path cost a single lookup. Failures are remembered too, with their error.
bool Win32FileSystem::Look(const std::string& path, Facts* facts, Error* err) {
  Looked& l = *looked_;
  // The path is compared letter by letter: the same file spelled with other case or slashes is
  // looked up again.
  if (!l.valid || l.path != path) {
    l = Looked{};
    Place p;
    Facts found;
    if (Walk(tree(), path, false, &p, &l.error)) {
      std::string key;
      DWORD held_attributes = 0;
      if (p.confined && held_ && KeyOf(tree(), path, &key) &&
          held_->Find(key, &held_attributes) != INVALID_HANDLE_VALUE) {
        found.attributes = held_attributes;  // a folder checked and held: it is still that
      } else if (p.confined) {
        // The result can be ignored: a failure is left in l.error, which decides the return value
        // below.
        Inspect(p, path, &found, &l.error);
      } else {
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) {
          found.attributes = d.dwFileAttributes;
          // The high half is widened before the shift, which would otherwise be lost in 32 bits:
          // high 1 and low 5 make 4294967301.
          found.size = (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
        } else {
          Fail(&l.error, path);
        }
      }
    }
    l.valid = true;
    l.path = path;
    l.attributes = found.attributes;
    l.size = found.size;
  }
  // Filled in on failure as well, so callers must go by the return value.
  facts->attributes = l.attributes;
  facts->size = l.size;
  if (l.error.status == Status::kOk) return true;
  *err = l.error;
  return false;
}

// Below the root a link anywhere on the way counts, since Walk reports it as kLink. Other
// failures, a missing name among them, answer false.
bool Win32FileSystem::IsLink(const std::string& path) {
  Facts info;
  Error e;
  if (!Look(path, &info, &e)) return e.status == Status::kLink;
  return (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;  // elsewhere: the name itself
}

// Every failure except a link becomes kNone, denied access included, so kNone does not prove that
// the name is free.
Kind Win32FileSystem::KindOf(const std::string& path) {
  Facts info;
  Error e;
  if (!Look(path, &info, &e)) return e.status == Status::kLink ? Kind::kLink : Kind::kNone;
  return (info.attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kDir : Kind::kFile;
}

bool Win32FileSystem::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  Facts info;
  if (!Look(path, &info, err)) return false;
  // Learn gives a directory the size 0, which would pass for an empty file.
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(err, path, ERROR_FILE_NOT_FOUND);
  *size = info.size;
  return true;
}

// Fills the whole of `out` or fails; after a failure the front of it may already be overwritten.
bool Win32FileSystem::ReadAt(const std::string& path, std::uint64_t offset,
                             std::span<std::uint8_t> out, Error* err) {
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return false;
  Handle f(OpenLast(p, path, GENERIC_READ, kShareAll, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr, err));
  if (!f.ok()) return false;
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  if (!SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN)) return Fail(err, path);
  std::size_t done = 0;
  while (done < out.size()) {
    const DWORD want = DWORD(std::min<std::size_t>(kChunk, out.size() - done));
    DWORD got = 0;
    if (!::ReadFile(f.h, out.data() + done, want, &got, nullptr)) return Fail(err, path);
    // A read of 0 bytes is the end of the file. With 100 bytes in the file, offset 90 and room for
    // 20, the first read gives 10 and the second gives 0, which fails as kOther.
    if (got == 0) return Fail(err, path, ERROR_HANDLE_EOF);
    done += got;
  }
  return true;
}

bool Win32FileSystem::WriteFile(const std::string& path, std::span<const std::uint8_t> data,
                                Error* err) {
  Changed();
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return false;
  HANDLE opened;
  if (!p.confined) {
    // Share mode 0 keeps others from opening the file while it is being written.
    opened = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return Fail(err, path);
  } else {
    // Always a new file, made with CREATE_NEW, which never goes through anything at the name; one
    // already there is checked and removed first rather than truncated, so that nothing is
    // written into a file that has another name (a hard link) elsewhere.
    const auto create = [&] {
      return CreateFileA(p.full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    opened = create();
    if (opened == INVALID_HANDLE_VALUE) {
      // Taken at once, before another call can replace it. Only a name already in use leads on to
      // the removal; other errors end here.
      const DWORD e = GetLastError();
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return Fail(err, path, e);
      Facts info;
      // A link at the name is refused here, before the delete.
      if (!Inspect(p, path, &info, err)) return false;
      // Fails with access denied for a directory or a read-only file; ClearReadOnly has to come
      // first for the latter.
      if (!DeleteFileA(p.full.c_str())) return Fail(err, path);
      opened = create();
      if (opened == INVALID_HANDLE_VALUE) return Fail(err, path);
    }
  }
  Handle f(opened);
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD want = DWORD(std::min<std::size_t>(kChunk, data.size() - done));
    DWORD put = 0;
    if (!::WriteFile(f.h, data.data() + done, want, &put, nullptr)) return Fail(err, path);
    // Without this, a write that succeeds with 0 bytes would repeat forever.
    if (put == 0) return Fail(err, path, ERROR_DISK_FULL);
    done += put;
  }
  if (!FlushFileBuffers(f.h)) return Fail(err, path);
  // Closed by hand so that a failing close is reported. The member is emptied first, or the
  // destructor would close the handle a second time.
  const HANDLE h = f.h;
  f.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return Fail(err, path);
  return true;
}

bool Win32FileSystem::Rename(const std::string& from, const std::string& to, bool replace,
                             Error* err) {
  Changed();
  Place pf, pt;
  Facts info;
  if (!Walk(tree(), from, false, &pf, err) || !Walk(tree(), to, false, &pt, err)) return false;
  // The source must exist and be no link. For the target only a link is refused; it may well be
  // missing, and other errors are left to the move itself.
  if (pf.confined && !Inspect(pf, from, &info, err)) return false;
  Error there;
  if (pt.confined && !Inspect(pt, to, &info, &there) && there.status == Status::kLink) {
    *err = there;
    return false;
  }
  // A folder that moves is let go first (a held one could not move at all).
  Forget(from);
  Forget(to);
  // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning into
  // a copy.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExA(pf.full.c_str(), pt.full.c_str(), flags)) return Fail(err, from);
  return true;
}

bool Win32FileSystem::RemoveFile(const std::string& path, Error* err) {
  Changed();
  Place p;
  Facts info;
  if (!Walk(tree(), path, false, &p, err)) return false;
  // A link below the root is refused, not deleted.
  if (p.confined && !Inspect(p, path, &info, err)) return false;
  if (!DeleteFileA(p.full.c_str())) return Fail(err, path);
  return true;
}

// Makes one level only: a missing parent fails as kNotFound, and a folder already there as
// kExists.
bool Win32FileSystem::MakeDir(const std::string& path, Error* err) {
  Changed();
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return false;
  if (!CreateDirectoryA(p.full.c_str(), nullptr)) {
    const DWORD e = GetLastError();
    Facts info;
    Error there;
    // Tells a link at the name from a real folder, so that a caller content with kExists does not
    // take the link for its folder. The code was saved above because Inspect may change the last
    // error.
    if (p.confined && e == ERROR_ALREADY_EXISTS && !Inspect(p, path, &info, &there) &&
        there.status == Status::kLink) {
      *err = there;
      return false;
    }
    return Fail(err, path, e);
  }
  return true;
}

bool Win32FileSystem::RemoveDir(const std::string& path, Error* err) {
  Changed();
  Place p;
  Facts info;
  if (!Walk(tree(), path, false, &p, err)) return false;
  if (p.confined && !Inspect(p, path, &info, err)) return false;
  // After the checks and before the removal: a handle held without delete sharing would make it
  // fail. Walk was told not to hold the last name, so `p` does not hold this folder either.
  Forget(path);
  if (!RemoveDirectoryA(p.full.c_str())) return Fail(err, path);
  return true;
}

// The folder itself is held too while it is read. Names come in the file system's order, files and
// folders mixed, and `names` is left alone if Walk fails.
bool Win32FileSystem::List(const std::string& dir, std::vector<std::string>* names, Error* err) {
  Place p;
  if (!Walk(tree(), dir, true, &p, err)) return false;
  names->clear();
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(Join(p.full, "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    // The root of an empty drive has not even a "." entry, so this means an empty list and not an
    // error.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return Fail(err, dir);
  }
  do {
    if (std::strcmp(d.cFileName, ".") != 0 && std::strcmp(d.cFileName, "..") != 0)
      names->emplace_back(d.cFileName);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return true;
}

bool Win32FileSystem::SetModTime(const std::string& path, std::int64_t unix_time, Error* err) {
  Changed();
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return false;
  // Opened without backup semantics, so this works on files and not on directories.
  Handle f(OpenLast(p, path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, err));
  if (!f.ok()) return false;
  // FILETIME counts 100 ns steps from 1601-01-01 (UTC).
  const std::uint64_t t = std::uint64_t(unix_time + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  // Unix time 0 gives t = 116444736000000000, split into high 27111902 and low 3577643008.
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  // The null pointers leave the creation and last access times unchanged.
  if (!SetFileTime(f.h, nullptr, nullptr, &ft)) return Fail(err, path);
  return true;
}

// False also when the lookup fails, so a missing file counts as not read-only.
bool Win32FileSystem::IsReadOnly(const std::string& path) {
  Facts info;
  Error e;
  return Look(path, &info, &e) && (info.attributes & FILE_ATTRIBUTE_READONLY);
}

bool Win32FileSystem::ClearReadOnly(const std::string& path, Error* err) {
  Changed();
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return false;
  if (!p.confined) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fail(err, path);
    if (!SetFileAttributesA(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY)))
      return Fail(err, path);
    return true;
  }
  // Changed through a checked handle of the file itself.
  Facts info;
  Handle f(OpenLast(p, path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, &info, err));
  if (!f.ok()) return false;
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  basic.FileAttributes = info.attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
  // Zero attributes would mean "leave unchanged" here. A file whose only attribute is read-only
  // comes to 0 once the bit is cleared and would stay read-only.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(f.h, FileBasicInfo, &basic, sizeof basic)) return Fail(err, path);
  return true;
}

bool Win32FileSystem::MarkHidden(const std::string& path, Error* err) {
  Changed();
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return false;
  if (!p.confined) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return Fail(err, path);
    return SetFileAttributesA(path.c_str(), a | FILE_ATTRIBUTE_HIDDEN) ? true : Fail(err, path);
  }
  // Changed through a checked handle of the folder itself.
  Facts info;
  Handle f(OpenLast(p, path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, &info, err));
  if (!f.ok()) return false;
  // Already hidden: nothing is written.
  if (info.attributes & FILE_ATTRIBUTE_HIDDEN) return true;
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  basic.FileAttributes = info.attributes | FILE_ATTRIBUTE_HIDDEN;
  if (!SetFileInformationByHandle(f.h, FileBasicInfo, &basic, sizeof basic)) return Fail(err, path);
  return true;
}

// An empty `from` asks for `to` to be deleted at the restart; `pf` then stays empty and unused.
// Success means only that the request was recorded.
bool Win32FileSystem::ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) {
  Changed();
  Place pf, pt;
  Facts info;
  if ((!from.empty() && !Walk(tree(), from, false, &pf, err)) || !Walk(tree(), to, false, &pt, err))
    return false;
  // Checked now; the move itself is made by the system at the restart.
  if (!from.empty() && pf.confined && !Inspect(pf, from, &info, err)) return false;
  Error there;
  if (pt.confined && !Inspect(pt, to, &info, &there) && there.status == Status::kLink) {
    *err = there;
    return false;
  }
  // A null target together with the delay flag is how MoveFileEx is asked for a deletion.
  const BOOL ok = from.empty()
                      ? MoveFileExA(pt.full.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                      : MoveFileExA(pf.full.c_str(), pt.full.c_str(),
                                    MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
  if (!ok) return Fail(err, to);
  return true;
}

namespace {
std::string RootOfLetter(char letter) {
  return std::string(1, letter) + ":\\";
}
}  // namespace

// Collects what it can: a query that fails leaves its part unset, and no error is reported.
engine::SearchPlaces Win32SearchPlaces() {
  engine::SearchPlaces p;
  std::vector<char> path(32768);
  const DWORD n = GetEnvironmentVariableA("PATH", path.data(), DWORD(path.size()));
  // When the buffer is too small, the call returns the size it needs, so only a smaller result is
  // a complete value.
  if (n > 0 && n < path.size()) {
    std::string_view rest(path.data(), n);
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view dir = rest.substr(0, semi);
      // Entries may be quoted: C:\A;;"C:\B C" gives C:\A and C:\B C, the empty one being skipped.
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
        dir = dir.substr(1, dir.size() - 2);
      if (!dir.empty()) p.path_dirs.emplace_back(dir);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  // Each drive takes 4 bytes ("C:\" and its null), so 26 letters and the closing null need 105 of
  // these 109.
  char drives[27 * 4 + 1] = {};
  const DWORD len = GetLogicalDriveStringsA(sizeof drives - 1, drives);
  if (len > 0 && len < sizeof drives) {
    // The list is a run of null-terminated strings closed by an empty one; each step jumps past
    // one string and its null.
    for (const char* d = drives; *d; d += std::strlen(d) + 1) {
      const UINT type = GetDriveTypeA(d);
      // Removable, optical and other drives go into neither list.
      if (type == DRIVE_FIXED) p.fixed_roots.emplace_back(d);
      if (type == DRIVE_REMOTE) p.network_roots.emplace_back(d);
    }
  }
  p.root_of_letter = RootOfLetter;
  p.start_worker = StartWin32Thread;
  char cwd[MAX_PATH + 1];
  const DWORD c = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (c > 0 && c < sizeof cwd) p.current_dir = cwd;
  return p;
}

}  // namespace velmora::fs
