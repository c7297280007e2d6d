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
// None in HiddenMode, MainWindow otherwise.
HWND DialogOwner();
void CentreWindow(HWND window);
