// Runs a piece of a test in a child process whose address space may grow only a little, so that
// a buffer sized from a lying length or count fails there instead of quietly succeeding on a
// machine with memory to spare.
#pragma once

#include <cstddef>
#include <functional>

namespace untrusted {

inline constexpr int kOutOfMemory = 250;  // the child's exit code when an allocation failed
inline constexpr int kDied = -1;          // the child ended by a signal

// The child runs `fn` with at most `headroom` bytes of address space beyond what it had when it
// started; the result is fn's return value (0..249), kOutOfMemory or kDied.
int RunWithHeadroom(std::size_t headroom, const std::function<int()>& fn);

}  // namespace untrusted
