// fork + setrlimit(RLIMIT_AS) for the hostile-size tests.
#include "tests/native/untrusted/small_address_space.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>

namespace untrusted {
namespace {

// Forks a child, limits its address space to its current size plus a headroom, runs a callback in
// it and hands the exit code back to the parent. The size is the first field of statm, a page
// count, times the page size. The child measures itself, so the limit builds on what it holds
// after the fork.
std::size_t CurrentAddressSpace() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

int RunWithHeadroom(std::size_t headroom, const std::function<int()>& fn) {
  // Pending stdio output would be copied into the child by the fork and printed a second time by
  // the child's own flush.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return kDied;
  if (pid == 0) {
    const rlim_t limit = rlim_t(CurrentAddressSpace() + headroom);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(kDied & 0xff);
    int code;
    try {
      code = fn();
    } catch (const std::bad_alloc&) {
      code = kOutOfMemory;
    } catch (...) {
      code = kOutOfMemory + 1;
    }
    std::fflush(nullptr);
    // _exit skips the atexit handlers and static destructors inherited from the parent, and stdio
    // flushing with them, hence the explicit flush before it.
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kDied;
  return WEXITSTATUS(status);
}

}  // namespace untrusted
