// How a program that makes deltas asks the C library's allocator to give its large buffers back.
// The encoder frees its index of the old content, then builds the matcher and the bodies, each a
// few MiB; by default the allocator keeps freed large blocks for reuse after the first one is
// given back, which left some 3 MiB (an eighth of the peak) resident on a 4.7 MB pair for nothing.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora::codec {

// Blocks from 1 MiB on come from the system and go back to it when freed; below that the heap's
// reuse is kept (a smaller limit cost more system time on large pairs than it saved).
inline void GiveLargeBuffersBack() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace velmora::codec
