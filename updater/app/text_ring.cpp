// The resource text ring.
#include "app/text_ring.h"

const char* TextRing::Load(const std::function<void(char* buffer, int size)>& load) {
  char* buffer = buffers_[next_];
  // The ring advances before the load runs, so a load that fetches another text gets a different
  // buffer.
  next_ = (next_ + 1) % kBuffers;
  buffer[0] = '\0';
  load(buffer, kBufferSize);
  buffer[kBufferSize - 1] = '\0';
  return buffer;
}
