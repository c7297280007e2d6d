/*
 * Reads whole inputs into memory, and writes outputs so that the final name appears only once the
 * content is complete. An OutputFile goes through Open, then Write calls, then Commit, which
 * renames the temporary file; Discard, also run by Open and the destructor, removes whatever was
 * not renamed. The temporary name is also kept in process-wide variables for the signal handler;
 * they hold one name, that of the latest Open.
 */
#include "patchbuild/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace patchbuild {
namespace {

// The temporary output of this process, removed when the user interrupts a long build (Ctrl-C)
// so that no partial file stays behind. A fixed buffer: the signal handler may only read it.
char g_pending_temp[4096];
volatile std::sig_atomic_t g_pending = 0;

extern "C" void RemovePendingOutput(int sig) {
  if (g_pending) unlink(g_pending_temp);
  // Restoring the default action and raising the signal again lets the process end by that signal,
  // so the parent sees an interrupt and not a normal exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void RegisterPending(const std::string& temp) {
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemovePendingOutput);
    return true;
  }();
  (void)installed;
  // Cleared before the copy and set after it, so that a signal arriving in between does not make
  // the handler unlink a half-written name.
  g_pending = 0;
  if (temp.size() >= sizeof g_pending_temp) return;  // too long to remember; left to the OS
  std::memcpy(g_pending_temp, temp.c_str(), temp.size() + 1);
  g_pending = 1;
}

void ClearPending() {
  g_pending = 0;
}

}  // namespace

bool ReadFile(const std::string& path, std::string* bytes, std::string* err) {
  const bool std_in = path == "-";
  const int fd = std_in ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string name = std_in ? "standard input" : path;
  if (fd < 0) {
    *err = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!std_in) close(fd);
    *err = name + ": is a directory";
    return false;
  }
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = name + ": cannot read: " + std::strerror(errno);
      if (!std_in) close(fd);
      return false;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (!std_in) close(fd);
  *bytes = std::move(data);
  return true;
}

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ClearPending();
    unlink(temp_.c_str());
  }
  temp_.clear();
}

bool OutputFile::Open(const std::string& path, std::string* err) {
  Discard();
  path_ = path;
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st {};
  // Checked now because renaming onto a directory would fail only in Commit, after all the work.
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *err = path + ": is a directory";
    return false;
  }
  // Same directory as the target, so that the rename stays within one file system: "out/a.exe"
  // gives "out/.a.exe.partial-XXXXXX", whose last six characters mkostemp replaces.
  std::string templ = dir + "." + leaf + ".partial-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *err = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  temp_ = name.data();
  RegisterPending(temp_);
  written_ = 0;
  return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes, std::string* err) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = path_ + ": cannot write: " + std::strerror(errno);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  written_ += bytes.size();
  return true;
}

bool OutputFile::Write(std::string_view bytes, std::string* err) {
  return Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), err);
}

bool OutputFile::Commit(std::string* err) {
  if (fd_ < 0) {
    *err = path_ + ": not open";
    return false;
  }
  // mkostemp creates the file for its owner alone, hence the new mode; fsync brings out write
  // errors before the rename replaces an earlier output.
  if (fchmod(fd_, 0755) != 0 || fsync(fd_) != 0) {
    *err = path_ + ": cannot write: " + std::strerror(errno);
    return false;
  }
  if (close(fd_) != 0) {
    // Forgotten even after an error, so that Discard does not close the number again; temp_ stays
    // set and is still unlinked.
    fd_ = -1;
    *err = path_ + ": cannot write: " + std::strerror(errno);
    return false;
  }
  fd_ = -1;
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    *err = path_ + ": cannot write: " + std::strerror(errno);
    return false;
  }
  ClearPending();
  temp_.clear();
  return true;
}

}  // namespace patchbuild
