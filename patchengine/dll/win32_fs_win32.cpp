// Windows file operations for the engine library. Every new file is flushed to the disk before it
// counts, and moves are MoveFileEx with write-through, so that a journal phase written after them
// never describes work the disk does not hold yet.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "patchengine/dll/win32_fs.h"

namespace velmora::fs {
namespace {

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

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

constexpr DWORD kChunk = 1 << 20;

}  // namespace

std::string Win32FileSystem::Join(std::string_view dir, std::string_view relative) const {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  for (char c : relative) out += c == '/' ? '\\' : c;
  return out;
}

Kind Win32FileSystem::KindOf(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Kind::kNone;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kDir : Kind::kFile;
}

bool Win32FileSystem::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return Fail(err, path);
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(err, path, ERROR_FILE_NOT_FOUND);
  *size = (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return true;
}

bool Win32FileSystem::ReadAt(const std::string& path, std::uint64_t offset,
                             std::span<std::uint8_t> out, Error* err) {
  Handle f(CreateFileA(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f.ok()) return Fail(err, path);
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  if (!SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN)) return Fail(err, path);
  std::size_t done = 0;
  while (done < out.size()) {
    const DWORD want = DWORD(std::min<std::size_t>(kChunk, out.size() - done));
    DWORD got = 0;
    if (!::ReadFile(f.h, out.data() + done, want, &got, nullptr)) return Fail(err, path);
    if (got == 0) return Fail(err, path, ERROR_HANDLE_EOF);
    done += got;
  }
  return true;
}

bool Win32FileSystem::WriteFile(const std::string& path, std::span<const std::uint8_t> data,
                                Error* err) {
  Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return Fail(err, path);
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD want = DWORD(std::min<std::size_t>(kChunk, data.size() - done));
    DWORD put = 0;
    if (!::WriteFile(f.h, data.data() + done, want, &put, nullptr)) return Fail(err, path);
    if (put == 0) return Fail(err, path, ERROR_DISK_FULL);
    done += put;
  }
  if (!FlushFileBuffers(f.h)) return Fail(err, path);
  const HANDLE h = f.h;
  f.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return Fail(err, path);
  return true;
}

bool Win32FileSystem::Rename(const std::string& from, const std::string& to, bool replace,
                             Error* err) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExA(from.c_str(), to.c_str(), flags)) return Fail(err, from);
  return true;
}

bool Win32FileSystem::RemoveFile(const std::string& path, Error* err) {
  if (!DeleteFileA(path.c_str())) return Fail(err, path);
  return true;
}

bool Win32FileSystem::MakeDir(const std::string& path, Error* err) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) return Fail(err, path);
  return true;
}

bool Win32FileSystem::RemoveDir(const std::string& path, Error* err) {
  if (!RemoveDirectoryA(path.c_str())) return Fail(err, path);
  return true;
}

bool Win32FileSystem::List(const std::string& dir, std::vector<std::string>* names, Error* err) {
  names->clear();
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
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
  Handle f(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.ok()) return Fail(err, path);
  // FILETIME counts 100 ns steps from 1601-01-01 (UTC).
  const std::uint64_t t = std::uint64_t(unix_time + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  if (!SetFileTime(f.h, nullptr, nullptr, &ft)) return Fail(err, path);
  return true;
}

bool Win32FileSystem::IsReadOnly(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool Win32FileSystem::ClearReadOnly(const std::string& path, Error* err) {
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Fail(err, path);
  if (!SetFileAttributesA(path.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY)))
    return Fail(err, path);
  return true;
}

bool Win32FileSystem::ReplaceAtRestart(const std::string& from, const std::string& to, Error* err) {
  const BOOL ok = from.empty()
                      ? MoveFileExA(to.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                      : MoveFileExA(from.c_str(), to.c_str(),
                                    MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
  if (!ok) return Fail(err, to);
  return true;
}

namespace {

bool ReadAtHandle(HANDLE h, const std::string& path, std::uint64_t offset,
                  std::span<std::uint8_t> out, Error* err) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return Fail(err, path);
  for (std::size_t done = 0; done < out.size();) {
    const DWORD want = DWORD(std::min<std::size_t>(kChunk, out.size() - done));
    DWORD got = 0;
    if (!::ReadFile(h, out.data() + done, want, &got, nullptr)) return Fail(err, path);
    if (got == 0) return Fail(err, path, ERROR_HANDLE_EOF);
    done += got;
  }
  return true;
}

// Opened with read sharing only, the file cannot be opened for writing by anybody while the
// reader lives ("held"). When another program has it open for writing already, that open is not
// possible; the reader then shares everything and cannot promise anything.
class Win32Reader final : public FileReader {
 public:
  Win32Reader(std::string path, HANDLE h, std::uint64_t size, FILETIME written, bool held)
      : path_(std::move(path)), h_(h), size_(size), written_(written), held_(held) {}
  ~Win32Reader() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    if (offset > size_ || out.size() > size_ - offset) return Fail(err, path_, ERROR_HANDLE_EOF);
    if (h_ == INVALID_HANDLE_VALUE) {
      h_ = CreateFileA(path_.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h_ == INVALID_HANDLE_VALUE) return Fail(err, path_);
      if (Check() == Sameness::kChanged) {
        err->status = Status::kOther;
        err->message = path_ + ": the file was changed by another program";
        return false;
      }
    }
    return ReadAtHandle(h_, path_, offset, out, err);
  }
  Sameness Check() override {
    if (held_) return Sameness::kSame;
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &d) ||
        ((std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow) != size_ ||
        CompareFileTime(&d.ftLastWriteTime, &written_) != 0)
      return Sameness::kChanged;
    return Sameness::kUnknown;
  }
  void Rest() override {
    if (held_ || h_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::string path_;
  HANDLE h_;
  std::uint64_t size_;
  FILETIME written_;
  bool held_;
};

class Win32Writer final : public FileWriter {
 public:
  Win32Writer(std::string path, HANDLE h) : path_(std::move(path)), h_(h) {}
  ~Win32Writer() override {
    if (h_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(h_);
    DeleteFileA(path_.c_str());
  }
  bool Write(std::span<const std::uint8_t> data, Error* err) override {
    for (std::size_t done = 0; done < data.size();) {
      const DWORD want = DWORD(std::min<std::size_t>(kChunk, data.size() - done));
      DWORD put = 0;
      if (!::WriteFile(h_, data.data() + done, want, &put, nullptr)) return Fail(err, path_);
      if (put == 0) return Fail(err, path_, ERROR_DISK_FULL);
      done += put;
    }
    return true;
  }
  bool Finish(Error* err) override {
    if (!FlushFileBuffers(h_)) return Fail(err, path_);
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) {
      Fail(err, path_);
      DeleteFileA(path_.c_str());
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  HANDLE h_;
};

}  // namespace

std::unique_ptr<FileReader> Win32FileSystem::OpenReader(const std::string& path, Error* err) {
  bool held = true;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    held = false;
    h = CreateFileA(path.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    Fail(err, path);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    Fail(err, path);
    CloseHandle(h);
    return nullptr;
  }
  const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::make_unique<Win32Reader>(path, h, size, info.ftLastWriteTime, held);
}

std::unique_ptr<FileWriter> Win32FileSystem::OpenWriter(const std::string& path, Error* err) {
  // CREATE_NEW: whatever is there already is never truncated or replaced.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(err, path);
    return nullptr;
  }
  return std::make_unique<Win32Writer>(path, h);
}

namespace {
std::string RootOfLetter(char letter) {
  return std::string(1, letter) + ":\\";
}
}  // namespace

engine::SearchPlaces Win32SearchPlaces() {
  engine::SearchPlaces p;
  std::vector<char> path(32768);
  const DWORD n = GetEnvironmentVariableA("PATH", path.data(), DWORD(path.size()));
  if (n > 0 && n < path.size()) {
    std::string_view rest(path.data(), n);
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view dir = rest.substr(0, semi);
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
        dir = dir.substr(1, dir.size() - 2);
      if (!dir.empty()) p.path_dirs.emplace_back(dir);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  char drives[27 * 4 + 1] = {};
  const DWORD len = GetLogicalDriveStringsA(sizeof drives - 1, drives);
  if (len > 0 && len < sizeof drives) {
    for (const char* d = drives; *d; d += std::strlen(d) + 1) {
      const UINT type = GetDriveTypeA(d);
      if (type == DRIVE_FIXED) p.fixed_roots.emplace_back(d);
      if (type == DRIVE_REMOTE) p.network_roots.emplace_back(d);
    }
  }
  p.root_of_letter = RootOfLetter;
  char cwd[MAX_PATH + 1];
  const DWORD c = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (c > 0 && c < sizeof cwd) p.current_dir = cwd;
  return p;
}

}  // namespace velmora::fs
