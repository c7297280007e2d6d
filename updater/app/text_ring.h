// The ring of four buffers that string-table texts are loaded into: a loaded text stays intact
// until four further texts have been loaded, which is enough for a message box's text and caption.
#pragma once

#include <functional>

class TextRing {
 public:
  static constexpr int kBuffers = 4;
  static constexpr int kBufferSize = 512;

  void Reset() { next_ = 0; }
  // Fills the next buffer through `load(buffer, size)` (which writes at most size - 1 characters
  // and the terminator), advances the ring and returns that buffer. A failed load gives "".
  const char* Load(const std::function<void(char* buffer, int size)>& load);

 private:
  char buffers_[kBuffers][kBufferSize] = {};
  int next_ = 0;
};
