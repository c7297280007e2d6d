// Readers and writers of the native file system: a file read at any position for as long as the
// engine needs it (POSIX cannot keep other writers out, so the reader tells a change by the file's
// identity, size and times), and a new file written in order and removed when it is abandoned.
// They reach their files the way every other operation does (below the root, no link followed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <utility>

#include "patchengine/core/posix_fs.h"

namespace velmora::fs {

namespace {

// What a write to a file changes: its identity, size and times. The change time cannot be set by
// a program, so an equal stamp means no write, as long as the change time lies far enough before
// the moment the stamp was taken (a write within the same tick of the clock that stamps files
// could leave it equal; such a file is not trusted).
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {}, ctime = {};
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp StampOf(const struct stat& st) {
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

}  // namespace

// No descriptor is kept while the reader rests (a large patch holds many readers); each time it
// is opened again it must be the same file, unchanged.
class PosixReader final : public FileReader {
 public:
  PosixReader(PosixFileSystem& fs, std::string path, int fd, const struct stat& st)
      : fs_(fs), path_(std::move(path)), fd_(fd), stamp_(StampOf(st)) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Changed within the two seconds before it was opened: too recent to be told apart from a
    // write that follows.
    settled_ = st.st_ctim.tv_sec + 2 < now.tv_sec;
  }
  ~PosixReader() override { Rest(); }
  std::uint64_t Size() const override { return std::uint64_t(stamp_.size); }

  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    if (fd_ < 0) {
      fd_ = fs_.OpenBelow(path_, O_RDONLY, err);
      if (fd_ < 0) return false;
      struct stat st;
      if (::fstat(fd_, &st) != 0) return PosixFileSystem::FailWith(err, path_, errno);
      if (!(StampOf(st) == stamp_)) {
        Rest();
        err->status = Status::kOther;
        err->message = path_ + ": the file was changed by another program";
        return false;
      }
    }
    if (offset > Size() || out.size() > Size() - offset) {
      err->status = Status::kOther;
      err->message = path_ + ": read past the end of the file";
      return false;
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return PosixFileSystem::FailWith(err, path_, errno);
      }
      if (n == 0) {
        err->status = Status::kOther;
        err->message = path_ + ": file is shorter than expected";
        return false;
      }
      done += std::size_t(n);
    }
    return true;
  }

  Sameness Check() override {
    Error ignored;
    const int fd = fs_.OpenBelow(path_, O_RDONLY | O_NONBLOCK, &ignored);
    struct stat st;
    const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && StampOf(st) == stamp_;
    if (fd >= 0) ::close(fd);
    if (!same) return Sameness::kChanged;
    return settled_ ? Sameness::kSame : Sameness::kUnknown;
  }

  void Rest() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  PosixFileSystem& fs_;
  std::string path_;
  int fd_;
  Stamp stamp_;
  bool settled_ = false;
};

class PosixWriter final : public FileWriter {
 public:
  PosixWriter(PosixFileSystem& fs, std::string path, int fd)
      : fs_(fs), path_(std::move(path)), fd_(fd) {}
  ~PosixWriter() override {
    if (fd_ < 0) return;
    ::close(fd_);
    Error ignored;
    fs_.RemoveFile(path_, &ignored);
  }
  bool Write(std::span<const std::uint8_t> data, Error* err) override {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return PosixFileSystem::FailWith(err, path_, errno);
      }
      done += std::size_t(n);
    }
    return true;
  }
  bool Finish(Error* err) override {
    if (::fsync(fd_) != 0) return PosixFileSystem::FailWith(err, path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      const int e = errno;
      Error ignored;
      fs_.RemoveFile(path_, &ignored);
      return PosixFileSystem::FailWith(err, path_, e);
    }
    return true;
  }

 private:
  PosixFileSystem& fs_;
  std::string path_;
  int fd_;
};

std::unique_ptr<FileReader> PosixFileSystem::OpenReader(const std::string& path, Error* err) {
  const int fd = OpenBelow(path, O_RDONLY, err);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    FailWith(err, path, S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixReader>(*this, path, fd, st);
}

std::unique_ptr<FileWriter> PosixFileSystem::OpenWriter(const std::string& path, Error* err) {
  // O_EXCL: whatever is there already (a file, a link) is never truncated or gone through.
  const int fd = OpenBelow(path, O_WRONLY | O_CREAT | O_EXCL, err);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixWriter>(*this, path, fd);
}

}  // namespace velmora::fs
