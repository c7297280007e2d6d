// POSIX file operations for the native apply. Writes go to the disk (fsync) before they count, and
// renames are rename(2), which replaces in one step. Below the root every path is walked from the
// root's descriptor with openat(O_NOFOLLOW), and the last name is used through the *at() calls
// relative to the directory reached, so that no link below the root is ever followed.
#include "patchengine/core/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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

// A link below the root: refused, named by the path the engine asked about.
bool LinkFail(Error* err, const std::string& path) {
  err->status = Status::kLink;
  err->message = path + ": a symbolic link inside the installation folder; it is not followed";
  return false;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool IsLinkAt(int dir, const char* name) {
  struct stat st;
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The part of `path` below `root`; false when `path` is not `root` or below it.
bool Below(const std::string& root, const std::string& path, std::string_view* rel) {
  if (root == "/") {
    if (path.empty() || path[0] != '/') return false;
    *rel = std::string_view(path).substr(1);
    return true;
  }
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) {
    *rel = {};
    return true;
  }
  if (path[root.size()] != '/') return false;
  *rel = std::string_view(path).substr(root.size() + 1);
  return true;
}

// Below the root: the directory that holds the last name, opened from the root's descriptor one
// component at a time with O_NOFOLLOW, so that each step is checked on what was opened. Elsewhere
// the current directory and the whole path, with links followed as before.
struct Place {
  int dir = AT_FDCWD;
  std::string name;
  bool confined = false;
  int nofollow() const { return confined ? O_NOFOLLOW : 0; }
  int at_nofollow() const { return confined ? AT_SYMLINK_NOFOLLOW : 0; }
  ~Place() {
    if (dir >= 0) ::close(dir);
  }
};

// A failed open or *at() call on a place: a link there (below the root) is named as such.
bool FailAt(Error* err, const Place& p, const std::string& path, int e) {
  if (p.confined && (e == ELOOP || e == ENOTDIR || e == EEXIST) && IsLinkAt(p.dir, p.name.c_str()))
    return LinkFail(err, path);
  return Fail(err, path, e);
}

// Status of the last name without following it; below the root a link there is refused.
bool StatAt(const Place& p, const std::string& path, struct stat* st, Error* err) {
  if (::fstatat(p.dir, p.name.c_str(), st, p.at_nofollow()) != 0) return Fail(err, path, errno);
  if (p.confined && S_ISLNK(st->st_mode)) return LinkFail(err, path);
  return true;
}

// Finds the place of `path`: below `root` (open as `root_fd`) by the walk described at Place.
bool Walk(const std::string& root, int root_fd, const std::string& path, Place* p, Error* err) {
  std::string_view rel;
  if (root_fd < 0 || !Below(root, path, &rel)) {
    p->name = path;
    return true;
  }
  p->confined = true;
  p->dir = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (p->dir < 0) return Fail(err, root, errno);
  std::vector<std::string> parts;
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part == "..") {
      err->status = Status::kOther;
      err->message = path + ": the path leaves the installation folder";
      return false;
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  if (parts.empty()) {
    p->name.assign(1, '.');  // (not = "." : GCC 12 warns wrongly about it)
    return true;
  }
  std::string shown = root == "/" ? "" : root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    shown += '/';
    shown += parts[i];
    const int next =
        ::openat(p->dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int e = errno;
      if (IsLinkAt(p->dir, parts[i].c_str())) return LinkFail(err, shown);
      return Fail(err, shown, e);
    }
    ::close(p->dir);
    p->dir = next;
  }
  p->name = parts.back();
  return true;
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

bool PosixFileSystem::SetRoot(const std::string& dir, Error* err) {
  // The root itself may be a link: opening it resolves it, once, and the descriptor keeps that
  // directory whatever happens to its name later.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(err, dir, errno);
  if (root_fd_ >= 0) ::close(root_fd_);
  root_fd_ = fd;
  root_ = dir;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  return true;
}

std::string PosixFileSystem::Join(std::string_view dir, std::string_view relative) const {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += relative;
  return out;
}

bool PosixFileSystem::IsLink(const std::string& path) {
  Place p;
  Error e;
  if (!Walk(root_, root_fd_, path, &p, &e)) return e.status == Status::kLink;
  return IsLinkAt(p.dir, p.name.c_str());
}

Kind PosixFileSystem::KindOf(const std::string& path) {
  Place p;
  Error e;
  if (!Walk(root_, root_fd_, path, &p, &e))
    return e.status == Status::kLink ? Kind::kLink : Kind::kNone;
  struct stat st;
  if (::fstatat(p.dir, p.name.c_str(), &st, p.at_nofollow()) != 0) return Kind::kNone;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kNone;
}

bool PosixFileSystem::FileSize(const std::string& path, std::uint64_t* size, Error* err) {
  Place p;
  struct stat st;
  if (!Walk(root_, root_fd_, path, &p, err) || !StatAt(p, path, &st, err)) return false;
  if (!S_ISREG(st.st_mode)) return Fail(err, path, EISDIR);
  *size = std::uint64_t(st.st_size);
  return true;
}

bool PosixFileSystem::ReadAt(const std::string& path, std::uint64_t offset,
                             std::span<std::uint8_t> out, Error* err) {
  Place p;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  Fd f{::openat(p.dir, p.name.c_str(), O_RDONLY | O_CLOEXEC | p.nofollow())};
  if (f.fd < 0) return FailAt(err, p, path, errno);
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
  Place p;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  // Always a new file: one already at the name is removed first rather than truncated, so that
  // nothing is written into a file that has another name (a hard link) elsewhere. O_EXCL never
  // goes through anything at the name; a link there (below the root) is refused, not removed.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | p.nofollow();
  Fd f{::openat(p.dir, p.name.c_str(), flags, 0644)};
  if (f.fd < 0 && errno == EEXIST) {
    struct stat st;
    if (!StatAt(p, path, &st, err)) return false;
    if (::unlinkat(p.dir, p.name.c_str(), 0) != 0) return Fail(err, path, errno);
    f.fd = ::openat(p.dir, p.name.c_str(), flags, 0644);
  }
  if (f.fd < 0) return FailAt(err, p, path, errno);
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
  Place pf, pt;
  struct stat st;
  if (!Walk(root_, root_fd_, from, &pf, err) || !Walk(root_, root_fd_, to, &pt, err)) return false;
  if (pf.confined && !StatAt(pf, from, &st, err)) return false;
  if (pt.confined && IsLinkAt(pt.dir, pt.name.c_str())) return LinkFail(err, to);
  if (!replace) {
    // In one step where the file system can; otherwise checked just before.
    if (::renameat2(pf.dir, pf.name.c_str(), pt.dir, pt.name.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) return Fail(err, to, EEXIST);
    if (errno != EINVAL && errno != ENOSYS) return Fail(err, from, errno);
    if (::fstatat(pt.dir, pt.name.c_str(), &st, 0) == 0) return Fail(err, to, EEXIST);
  }
  if (::renameat(pf.dir, pf.name.c_str(), pt.dir, pt.name.c_str()) != 0)
    return Fail(err, from, errno);
  return true;
}

bool PosixFileSystem::RemoveFile(const std::string& path, Error* err) {
  Place p;
  struct stat st;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  if (p.confined && !StatAt(p, path, &st, err)) return false;
  if (::unlinkat(p.dir, p.name.c_str(), 0) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::MakeDir(const std::string& path, Error* err) {
  Place p;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  if (::mkdirat(p.dir, p.name.c_str(), 0755) != 0) return FailAt(err, p, path, errno);
  return true;
}

bool PosixFileSystem::RemoveDir(const std::string& path, Error* err) {
  Place p;
  struct stat st;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  if (p.confined && !StatAt(p, path, &st, err)) return false;
  if (::unlinkat(p.dir, p.name.c_str(), AT_REMOVEDIR) != 0)
    return Fail(err, path, errno == EEXIST ? ENOTEMPTY : errno);
  return true;
}

bool PosixFileSystem::List(const std::string& dir, std::vector<std::string>* names, Error* err) {
  Place p;
  if (!Walk(root_, root_fd_, dir, &p, err)) return false;
  const int fd = ::openat(p.dir, p.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | p.nofollow());
  if (fd < 0) return FailAt(err, p, dir, errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return Fail(err, dir, e);
  }
  names->clear();
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

bool PosixFileSystem::SetModTime(const std::string& path, std::int64_t unix_time, Error* err) {
  Place p;
  struct stat st;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  if (p.confined && !StatAt(p, path, &st, err)) return false;
  struct timespec times[2];
  times[0].tv_sec = time_t(unix_time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(p.dir, p.name.c_str(), times, p.at_nofollow()) != 0)
    return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::IsReadOnly(const std::string& path) {
  Place p;
  Error e;
  if (!Walk(root_, root_fd_, path, &p, &e) || (p.confined && IsLinkAt(p.dir, p.name.c_str())))
    return false;
  return ::faccessat(p.dir, p.name.c_str(), W_OK, 0) != 0 && errno != ENOENT;
}

bool PosixFileSystem::ClearReadOnly(const std::string& path, Error* err) {
  Place p;
  struct stat st;
  if (!Walk(root_, root_fd_, path, &p, err)) return false;
  // Changed through a descriptor of the file itself where it can be opened, so that nothing
  // put in its place meanwhile is changed instead.
  Fd f{::openat(p.dir, p.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | p.nofollow())};
  if (f.fd < 0) {
    if (errno != EACCES) return FailAt(err, p, path, errno);
    if (!StatAt(p, path, &st, err)) return false;
    if (::fchmodat(p.dir, p.name.c_str(), st.st_mode | S_IWUSR, 0) != 0)
      return Fail(err, path, errno);
    return true;
  }
  if (::fstat(f.fd, &st) != 0) return Fail(err, path, errno);
  if (::fchmod(f.fd, st.st_mode | S_IWUSR) != 0) return Fail(err, path, errno);
  return true;
}

bool PosixFileSystem::ReplaceAtRestart(const std::string&, const std::string& to, Error* err) {
  err->status = Status::kUnsupported;
  err->message = to + ": replacement at restart is not available on this system";
  return false;
}

int PosixFileSystem::OpenBelow(const std::string& path, int flags, Error* err) {
  Place p;
  if (!Walk(root_, root_fd_, path, &p, err)) return -1;
  const int fd = ::openat(p.dir, p.name.c_str(), flags | O_CLOEXEC | p.nofollow(), 0644);
  if (fd < 0) FailAt(err, p, path, errno);
  return fd;
}

bool PosixFileSystem::FailWith(Error* err, const std::string& path, int e) {
  return Fail(err, path, e);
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
