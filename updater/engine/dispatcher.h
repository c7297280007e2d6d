// The engine callback: answers every engine message, pumping the program's windows around each one.
#pragma once

#include <cstdint>

#include "core/engine_api.h"

char* WINAPI EngineCallback(std::int32_t id, void* payload);

// The payload of the message being handled, where the prompt dialogs and the find request read it.
extern void* CurrentPayload;
