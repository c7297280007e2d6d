// Writing the carried engine library out, loading it, calling it once and removing it again.
#pragma once

#include <cstdint>

#include "core/engine_api.h"

// Results of a run whose engine could not be called (the engine itself is not called then, and
// the temporary library file is removed). Distinct, non-zero, and distinct in their low byte too,
// since a shell sees only that byte of an exit code.
inline constexpr std::int32_t kLoaderNoResource = 241;   // no engine resource in the program
inline constexpr std::int32_t kLoaderBadResource = 242;  // resource shorter than its length says
inline constexpr std::int32_t kLoaderTempFileFailed =
    243;                                                 // temporary file not made or not written
inline constexpr std::int32_t kLoaderNotLoadable = 244;  // the written library does not load
inline constexpr std::int32_t kLoaderNoEntry = 245;      // the library has no entry at ordinal 1
// The written file could not be held unchanged, or its bytes are no longer the carried library's
// (another process rewrote or replaced it between writing and loading).
inline constexpr std::int32_t kLoaderEngineChanged = 246;

std::int32_t RunPatchEngine(const char* command_line, EngineCallbackFn callback, std::int32_t wait);
// major * 100 + minor of the file's fixed version, or 0 without readable version information.
std::int32_t FileVersionNumber(const char* path);
