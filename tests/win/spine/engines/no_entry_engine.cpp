// A library that loads but has no entry at ordinal 1: the loader must not call anything.
#include <windows.h>

#include <cstdint>

extern "C" std::int32_t WINAPI NotTheEntry(const char*, void*, std::int32_t) {
  return 0;
}
