// POSIX file operations for the native apply. Writes go to the disk (fsync) before they count, and
// renames are rename(2), which replaces in one step.
#include "patchengine/core/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace velmora::fs {
namespace {

bool Fail(Error* err, const std::string& path, int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      err->status = Status::kNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      err->status = Status::kAccessDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      err->status = Status::kDiskFull;
      break;
    case EEXIST:
      err->status = Status::kExists;
      break;
    case ENOTEMPTY:
      err->status = Status::kNotEmpty;
      break;
    case ETXTBSY:
    case EBUSY:
      err->status = Status::kInUse;
      break;
    default:
      err->status = Status::kOther;
      break;
  }
  err->message = path + ": " + std::strerror(e);
  return false;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string PosixFileSystem::Join(std::string_view dir, std::string_view relative) const {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += relative;
  return out;
}

Kind PosixFileSystem::KindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Kind::kNone;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kNone;
}

bool PosixFileSystem::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(err, path, errno);
  if (!S_ISREG(st.st_mode)) return Fail(err, path, EISDIR);
  *size = std::uint64_t(st.st_size);
  return true;
}

bool PosixFileSystem::ReadAt(const std::string& path, std::uint64_t offset,
                             std::span<std::uint8_t> out, Error* err) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return Fail(err, path, errno);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(f.fd, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(err, path, errno);
    }
    if (n == 0) {
      err->status = Status::kOther;
      err->message = path + ": file is shorter than expected";
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

bool PosixFileSystem::WriteFile(const std::string& path, std::span<const std::uint8_t> data,
                                Error* err) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) return Fail(err, path, errno);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(err, path, errno);
    }
    done += std::size_t(n);
  }
  if (::fsync(f.fd) != 0) return Fail(err, path, errno);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::Rename(const std::string& from, const std::string& to, bool replace,
                             Error* err) {
  if (!replace && KindOf(to) != Kind::kNone) return Fail(err, to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(err, from, errno);
  return true;
}

bool PosixFileSystem::RemoveFile(const std::string& path, Error* err) {
  if (::unlink(path.c_str()) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::MakeDir(const std::string& path, Error* err) {
  if (::mkdir(path.c_str(), 0755) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::RemoveDir(const std::string& path, Error* err) {
  if (::rmdir(path.c_str()) != 0) return Fail(err, path, errno == EEXIST ? ENOTEMPTY : errno);
  return true;
}

bool PosixFileSystem::List(const std::string& dir, std::vector<std::string>* names, Error* err) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(err, dir, errno);
  names->clear();
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

bool PosixFileSystem::SetModTime(const std::string& path, std::int64_t unix_time, Error* err) {
  struct timespec times[2];
  times[0].tv_sec = time_t(unix_time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::IsReadOnly(const std::string& path) {
  return ::access(path.c_str(), W_OK) != 0 && errno != ENOENT;
}

bool PosixFileSystem::ClearReadOnly(const std::string& path, Error* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(err, path, errno);
  if (::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::ReplaceAtRestart(const std::string&, const std::string& to, Error* err) {
  err->status = Status::kUnsupported;
  err->message = to + ": replacement at restart is not available on this system";
  return false;
}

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

class PosixReader final : public FileReader {
 public:
  PosixReader(std::string path, int fd, const struct stat& st)
      : path_(std::move(path)), fd_(fd), stamp_(StampOf(st)) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Changed within the last two seconds before opening: too recent to be told from a write
    // that follows.
    settled_ = st.st_ctim.tv_sec + 2 < now.tv_sec;
  }
  ~PosixReader() override { Rest(); }
  std::uint64_t Size() const override { return std::uint64_t(stamp_.size); }

  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, Error* err) override {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd_ < 0) return Fail(err, path_, errno);
      struct stat st;
      if (::fstat(fd_, &st) != 0) return Fail(err, path_, errno);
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
        return Fail(err, path_, errno);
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
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0 || !(StampOf(st) == stamp_)) return Sameness::kChanged;
    return settled_ ? Sameness::kSame : Sameness::kUnknown;
  }

  void Rest() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_;
  Stamp stamp_;
  bool settled_ = false;
};

class PosixWriter final : public FileWriter {
 public:
  PosixWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixWriter() override {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  bool Write(std::span<const std::uint8_t> data, Error* err) override {
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(err, path_, errno);
      }
      done += std::size_t(n);
    }
    return true;
  }
  bool Finish(Error* err) override {
    if (::fsync(fd_) != 0) return Fail(err, path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      ::unlink(path_.c_str());
      return Fail(err, path_, errno);
    }
    return true;
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

std::unique_ptr<FileReader> PosixFileSystem::OpenReader(const std::string& path, Error* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    Fail(err, path, errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(err, path, S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixReader>(path, fd, st);
}

std::unique_ptr<FileWriter> PosixFileSystem::OpenWriter(const std::string& path, Error* err) {
  // O_EXCL: whatever is there already (a file, a link) is never truncated or followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    Fail(err, path, errno);
    return nullptr;
  }
  return std::make_unique<PosixWriter>(path, fd);
}

engine::SearchPlaces PosixSearchPlaces() {
  engine::SearchPlaces p;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) p.path_dirs.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  p.fixed_roots.push_back("/");
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) p.current_dir = cwd;
  return p;
}

}  // namespace velmora::fs
