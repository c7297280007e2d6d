// The program's one window class and MainWindow, and the owner and centring rules for dialogs.
#pragma once

#include <windows.h>

extern HWND MainWindow;
extern bool HiddenMode;
extern HINSTANCE ProgramInstance;
extern UINT HelpMessage;

// Parses the configuration block first; 0 when it is rejected or the class cannot be registered.
int RegisterMainClass(HINSTANCE instance);
int CreateMainWindow(HINSTANCE instance, int show);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Draws the backdrop picture into `target`; `window` may be null (the whole desktop is the area).
// 1 when it drew, 0 when the picture or the device context is missing.
int PaintBackdrop(HWND window, HBITMAP picture, HDC target);
// None in HiddenMode, MainWindow otherwise.
HWND DialogOwner();
void CentreWindow(HWND window);
