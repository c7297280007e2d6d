// The library a hostile process of the same user puts in place of the written engine file. Were
// it ever loaded, it would leave a marker in the updater's folder and return a result no real
// engine gives.
#include <windows.h>

#include <cstdint>

extern "C" std::int32_t WINAPI VelmoraApply32(const char*, void*, std::int32_t) {
  HANDLE marker = CreateFileA("substitute-ran", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return 77;
}
