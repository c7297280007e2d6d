// Readers and writers of the Windows file system: a file read at any position, held against
// other writers while the engine needs it, and a new file written in order and removed when it is
// abandoned. They reach their files the way every other operation does (win32_fs_walk.h).
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "patchengine/dll/win32_fs.h"
#include "patchengine/dll/win32_fs_walk.h"

namespace velmora::fs {

using namespace win32;

namespace {

constexpr DWORD kChunk = 1 << 20;

}  // namespace

namespace {

// Each read names its own position, so that two threads may read one reader at once (the hash
// of an old file beside the rebuild from it).
bool ReadAtHandle(HANDLE h, const std::string& path, std::uint64_t offset,
                  std::span<std::uint8_t> out, Error* err) {
  for (std::size_t done = 0; done < out.size();) {
    const DWORD want = DWORD(std::min<std::size_t>(kChunk, out.size() - done));
    const std::uint64_t pos = offset + done;
    OVERLAPPED at = {};
    at.Offset = DWORD(pos);
    at.OffsetHigh = DWORD(pos >> 32);
    DWORD got = 0;
    if (!::ReadFile(h, out.data() + done, want, &got, &at)) return Fail(err, path);
    if (got == 0) return Fail(err, path, ERROR_HANDLE_EOF);
    done += got;
  }
  return true;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow && a.nFileSizeHigh == b.nFileSizeHigh &&
         a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

// Opened with read sharing only, the file cannot be opened for writing by anybody while the
// reader lives ("held"), and the handle stays open until the reader goes. When another program
// has it open for writing already, that open is not possible; the reader then shares everything
// and can only tell a change it sees (of the file at the name, its size or its write time).
class Win32Reader final : public FileReader {
 public:
  Win32Reader(std::string path, Tree tree, HANDLE h, std::uint64_t size,
              const BY_HANDLE_FILE_INFORMATION& info, bool held)
      : path_(std::move(path)),
        tree_(std::move(tree)),
        h_(h),
        size_(size),
        info_(info),
        held_(held) {
    tree_.held = nullptr;  // it may outlive this run's held folders: walked afresh
  }
  ~Win32Reader() override { CloseHandle(h_); }
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    if (offset > Size() || out.size() > Size() - offset) return Fail(err, path_, ERROR_HANDLE_EOF);
    return ReadAtHandle(h_, path_, offset, out, err);
  }
  Sameness Check() override {
    if (held_) return Sameness::kSame;
    BY_HANDLE_FILE_INFORMATION now, there;
    Place p;
    Error ignored;
    if (!GetFileInformationByHandle(h_, &now) || !SameFile(now, info_) ||
        !Walk(tree_, path_, false, &p, &ignored))
      return Sameness::kChanged;
    Handle at(
        OpenLast(p, path_, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0, nullptr, &ignored));
    if (!at.ok() || !GetFileInformationByHandle(at.h, &there) || !SameFile(there, info_))
      return Sameness::kChanged;
    return Sameness::kUnknown;
  }

 private:
  std::string path_;
  Tree tree_;
  HANDLE h_;
  std::uint64_t size_;
  BY_HANDLE_FILE_INFORMATION info_;  // only when not held: what tells a change
  bool held_;
};

class Win32Writer final : public FileWriter {
 public:
  Win32Writer(std::string path, std::string full, HANDLE h, std::weak_ptr<bool> looked)
      : path_(std::move(path)), full_(std::move(full)), h_(h), looked_(std::move(looked)) {}
  ~Win32Writer() override {
    if (h_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(h_);
    Remove();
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
      Remove();
      return false;
    }
    return true;
  }

 private:
  void Remove() {
    DeleteFileA(full_.c_str());
    if (const auto valid = looked_.lock()) *valid = false;
  }

  std::string path_, full_;
  HANDLE h_;
  std::weak_ptr<bool> looked_;  // the file system's answer about a path, outdated by the removal
};

}  // namespace

std::unique_ptr<FileReader> Win32FileSystem::OpenReader(const std::string& path, Error* err) {
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return nullptr;
  Facts info;
  bool held = true;
  HANDLE h = OpenLast(p, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      &info, err);
  if (h == INVALID_HANDLE_VALUE && err->status == Status::kInUse) {
    held = false;
    *err = Error{};
    h = OpenLast(p, path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &info,
                 err);
  }
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION full = {};
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    Fail(err, path, ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The full information (volume, file index, write time) is dear under Wine: asked only where it
  // is what tells a change, for a file other writers could not be kept out of.
  if (!held && !GetFileInformationByHandle(h, &full)) {
    Fail(err, path);
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<Win32Reader>(path, tree(), h, info.size, full, held);
}

std::unique_ptr<FileWriter> Win32FileSystem::OpenWriter(const std::string& path, Error* err) {
  Changed();
  Place p;
  if (!Walk(tree(), path, false, &p, err)) return nullptr;
  // CREATE_NEW: whatever is there already is never truncated, replaced or gone through.
  HANDLE h = OpenLast(p, path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr, err);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32Writer>(path, p.full, h,
                                       std::shared_ptr<bool>(looked_, &looked_->valid));
}

}  // namespace velmora::fs
