// The patch engine's entry and callback, as the engine library exports and calls them and the
// updater loads and answers them. Kept here, beside the other pieces both sides share, so that the
// engine reads nothing of the updater's; included by Windows code only.
#pragma once

#include <windows.h>

#include <cstdint>

// Answer pointer, or null to make the engine stop.
typedef char*(WINAPI* EngineCallbackFn)(std::int32_t id, void* payload);
// Entry at ordinal 1: command line, callback, wait flag; 0 is success.
typedef std::int32_t(WINAPI* PatchEngineEntry)(const char* command_line, EngineCallbackFn callback,
                                               std::int32_t wait);
