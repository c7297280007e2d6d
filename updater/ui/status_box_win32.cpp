// STAND-IN until the status box is built: the progress state exists, nothing is shown.
#include "ui/status_box.h"

HWND StatusBoxWindow = nullptr;
bool StatusShown = false;
std::int32_t TotalFiles = 1;
std::int32_t FilesDone = 0;
int OverallActive = 0;

void ShowStatusBox() { StatusShown = true; }
void CloseStatusBox() { StatusShown = false; }
void SetFilePercent(std::int32_t) {}
void UpdateOverallPercent(std::int32_t) {}
void SetStatusText(const char*) {}
void SetTitleLines(const char*, const char*) {}
