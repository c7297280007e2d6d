// The modeless status box that shows the engine's progress, and its progress state.
#pragma once

#include <windows.h>

#include <cstdint>

extern HWND StatusBoxWindow;
extern bool StatusShown;
extern std::int32_t TotalFiles;
extern std::int32_t FilesDone;
extern int OverallActive;

void ShowStatusBox();
void CloseStatusBox();
void SetFilePercent(std::int32_t percent);
void UpdateOverallPercent(std::int32_t file_percent);
void SetStatusText(const char* oem_text);
void SetTitleLines(const char* oem_first, const char* oem_second);
