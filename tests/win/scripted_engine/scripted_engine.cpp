// PLACEHOLDER: replaced by the scripted engine.
#include <windows.h>
#include <cstdint>
extern "C" std::int32_t WINAPI VelmoraApply32(const char*, void*, std::int32_t) { return 0; }
