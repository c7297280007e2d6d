// The engine callback: answers every engine message.
#pragma once

#include <cstdint>

#include "engine/engine_api.h"

char* WINAPI EngineCallback(std::int32_t id, void* payload);
