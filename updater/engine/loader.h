// Writing the carried engine library out, loading it, calling it once and removing it again.
#pragma once

#include <cstdint>

#include "engine/engine_api.h"

std::int32_t RunPatchEngine(const char* command_line, EngineCallbackFn callback,
                            std::int32_t wait);
std::int32_t FileVersionNumber(const char* path);
