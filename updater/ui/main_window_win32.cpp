// STAND-IN until the main window and backdrop are built: the class, a plain window (or a hidden
// popup in hidden mode) and the close and destroy handling that the run's flags depend on.
#include "ui/main_window.h"

#include "app/run_state.h"
#include "config/config.h"
#include "resources/resource_ids.h"
#include "ui/status_box.h"

HWND MainWindow = nullptr;
bool HiddenMode = false;
HINSTANCE ProgramInstance = nullptr;
UINT HelpMessage = 0;

namespace {
const char kClassName[] = "CorvaneWClass";
}

int RegisterMainClass(HINSTANCE instance) {
  if (!ParseConfigBlock()) return 0;
  HelpMessage = RegisterWindowMessageA("commdlg_help");
  WNDCLASSA wc = {};
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_UPDATER));
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  wc.hbrBackground = BackgroundHatch == -1
                         ? CreateSolidBrush(BackgroundColourRef)
                         : CreateHatchBrush(BackgroundHatch, BackgroundColourRef);
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

int CreateMainWindow(HINSTANCE instance, int show) {
  ProgramInstance = instance;
  if (lstrcmpiA(Slot(velmora::ConfigSlot::Background), "HIDDEN") != 0) {
    MainWindow = CreateWindowExA(0, kClassName, Slot(velmora::ConfigSlot::WindowTitle),
                                 WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  } else {
    HiddenMode = true;
    show = SW_HIDE;
    MainWindow = CreateWindowExA(0, kClassName, Slot(velmora::ConfigSlot::WindowTitle), WS_POPUP,
                                 0, 0, 100, 100, nullptr, nullptr, instance, nullptr);
  }
  if (!MainWindow) return 0;
  ShowWindow(MainWindow, show);
  UpdateWindow(MainWindow);
  return 1;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      AbortRequested = true;
      if (StatusShown) CloseStatusBox();
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      AbortRequested = true;
      if (EngineRunning)
        CloseRequested = true;
      else
        DestroyWindow(window);
      return 0;
    case WM_NCCALCSIZE:
      if (HiddenMode) return 0;
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND DialogOwner() { return HiddenMode ? nullptr : MainWindow; }

void CentreWindow(HWND) {}
