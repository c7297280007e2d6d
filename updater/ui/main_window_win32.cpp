// The program's one window class and MainWindow: a coloured or hatched window behind the dialogs
// of the run, or in hidden mode a frameless backdrop picture (or nothing at all). Also the two
// rules every dialog uses: who owns it and where it goes on the screen.
#include "app/run_state.h"
#include "config/config.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"
#include "ui/placement.h"
#include "ui/status_box.h"

using velmora::ConfigSlot;

// Prepares the window class, creates the window and paints the picture behind the dialogs.
// RegisterMainClass has to run before CreateMainWindow, because it parses the configuration and
// registers the class that CreateWindowExA names. CreateMainWindow then settles HiddenMode and the
// two backdrop percentages, and painting, frame handling, dialog ownership and so centring follow
// from these. The window procedure reports closing through the shared run flags, which it sets
// before it destroys or quits anything.
HWND MainWindow = nullptr;
bool HiddenMode = false;
HINSTANCE ProgramInstance = nullptr;
UINT HelpMessage = 0;

namespace {

const char kClassName[] = "CorvaneWClass";
const char kBackdropName[] = "IDB_BITMAP1";

// Both stay 0 until CreateMainWindow reads them. PaintBackdrop uses the same values, so the
// popup's size and the drawing inside it agree on whether to stretch.
int BackdropPercentX = 0;
int BackdropPercentY = 0;

// ASCII letters compared without regard to case, whole text; the locale plays no part.
bool EqualsAsciiNoCase(const char* text, const char* upper) {
  // Only `text` is folded, so `upper` must be passed in upper case.
  for (; *text && *upper; ++text, ++upper) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *upper) return false;
  }
  // Both must end together: "hid" matches the first three letters of "HIDDEN" but is refused here
  // because `upper` has text left.
  return *text == '\0' && *upper == '\0';
}

// The caller owns the bitmap and must delete it. ProgramInstance must be set first, and null means
// that the program has no such picture.
HBITMAP LoadBackdrop() {
  return LoadBitmapA(ProgramInstance, kBackdropName);
}

// The bitmap's size in logical units of `dc`.
POINT PictureSize(HBITMAP picture, HDC dc) {
  BITMAP info = {};
  GetObjectA(picture, sizeof(info), &info);
  POINT size = {info.bmWidth, info.bmHeight};
  // GetObjectA reports pixels, while the blits take logical units, which differ when `dc` has a
  // mapping mode other than MM_TEXT.
  DPtoLP(dc, &size, 1);
  return size;
}

velmora::ui::Rect DesktopRect() {
  RECT r;
  GetWindowRect(GetDesktopWindow(), &r);
  return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

int RegisterMainClass(HINSTANCE instance) {
  // Must come first: the class brush below is built from the configured hatch and colour.
  if (!ParseConfigBlock()) return 0;
  // The number is assigned at run time, so the window procedure compares it under `default`
  // instead of in a case label. Common dialogs send this message to their owner when Help is
  // pressed.
  HelpMessage = RegisterWindowMessageA("commdlg_help");
  WNDCLASSA wc = {};
  wc.style = 0;
  wc.lpfnWndProc = MainWindowProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_UPDATER));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // A hatch of -1 means a plain colour. After a successful registration the brush belongs to the
  // class, so it is not deleted here.
  wc.hbrBackground = BackgroundHatch == -1 ? CreateSolidBrush(BackgroundColourRef)
                                           : CreateHatchBrush(BackgroundHatch, BackgroundColourRef);
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

int CreateMainWindow(HINSTANCE instance, int show) {
  // LoadBackdrop below and the prompt dialogs load their resources from this instance.
  ProgramInstance = instance;
  BackdropPercentX = velmora::ui::ReadPercent(Slot(ConfigSlot::BackdropX));
  BackdropPercentY = velmora::ui::ReadPercent(Slot(ConfigSlot::BackdropY));
  const char* title = Slot(ConfigSlot::WindowTitle);

  if (!EqualsAsciiNoCase(Slot(ConfigSlot::Background), "HIDDEN")) {
    MainWindow =
        CreateWindowExA(0, kClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!MainWindow) return 0;
    CentreWindow(MainWindow);
  } else {
    // Set before any window is created, because WM_NCCALCSIZE arrives during CreateWindowExA and
    // is answered according to this flag.
    HiddenMode = true;
    velmora::ui::Place place;
    if (HBITMAP picture = LoadBackdrop()) {
      const velmora::ui::Rect desktop = DesktopRect();
      HDC screen = GetDC(nullptr);
      const POINT size = PictureSize(picture, screen);
      ReleaseDC(nullptr, screen);
      place = velmora::ui::HiddenBackdropPlace(desktop.width(), desktop.height(), size.x, size.y,
                                               BackdropPercentX, BackdropPercentY);
      // A second window that stays hidden. Windows applies the start-up show state to the first
      // window shown; spending it here keeps it off the backdrop.
      HWND second =
          CreateWindowExA(0, kClassName, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
      if (second) {
        ShowWindow(second, SW_HIDE);
        CentreWindow(second);
      }
      // The picture was needed here for its size alone; each WM_PAINT loads and deletes its own.
      DeleteObject(picture);
    } else {
      show = SW_HIDE;
      // Never shown; a token size keeps it a sound window.
      place = {0, 0, 1, 1};
    }
    MainWindow = CreateWindowExA(0, kClassName, title, WS_POPUP, place.x, place.y, place.width,
                                 place.height, nullptr, nullptr, instance, nullptr);
    if (!MainWindow) return 0;
  }
  // UpdateWindow sends the pending WM_PAINT directly, so the backdrop appears without waiting for
  // a message loop.
  ShowWindow(MainWindow, show);
  UpdateWindow(MainWindow);
  return 1;
}

int PaintBackdrop(HWND window, HBITMAP picture, HDC target) {
  if (!picture || !target) return 0;
  RECT area;
  HDC screen = nullptr;
  HDC memory;
  // A normal window is painted over its client area. In hidden mode the desktop is the area, which
  // matches the popup's size when stretching.
  if (window && !HiddenMode) {
    GetClientRect(window, &area);
    memory = CreateCompatibleDC(target);
  } else {
    GetWindowRect(GetDesktopWindow(), &area);
    screen = GetDC(nullptr);
    memory = CreateCompatibleDC(screen);
  }
  if (!memory) {
    if (screen) ReleaseDC(nullptr, screen);
    return 0;
  }
  HGDIOBJ old = SelectObject(memory, picture);
  // With the same mapping mode on both sides, one logical size describes the source and the
  // destination.
  SetMapMode(memory, GetMapMode(target));
  const POINT size = PictureSize(picture, target);
  POINT origin = {0, 0};
  DPtoLP(memory, &origin, 1);
  const int area_w = area.right - area.left;
  const int area_h = area.bottom - area.top;
  if (velmora::ui::StretchMode(BackdropPercentX, BackdropPercentY)) {
    StretchBlt(target, 0, 0, area_w, area_h, memory, origin.x, origin.y, size.x, size.y, SRCCOPY);
  } else {
    // In hidden mode the popup itself already stands at the percentage place, so the picture
    // starts at its corner; applying the offset again would shift it twice.
    velmora::ui::Place place{0, 0, size.x, size.y};
    if (!HiddenMode)
      place = velmora::ui::WindowBackdropPlace(area_w, area_h, size.x, size.y, BackdropPercentX,
                                               BackdropPercentY);
    BitBlt(target, place.x, place.y, size.x, size.y, memory, origin.x, origin.y, SRCCOPY);
  }
  // The picture must be out of the device context before the caller deletes it, as GDI does not
  // delete a bitmap that is still selected.
  SelectObject(memory, old);
  DeleteDC(memory);
  if (screen) ReleaseDC(nullptr, screen);
  return 1;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      AbortRequested = true;
      if (StatusShown) CloseStatusBox();
      PostQuitMessage(0);
      return 0;
    // While the status box is up it takes the keyboard focus, so that its Cancel button stays
    // reachable from the keyboard.
    case WM_SETFOCUS:
      if (StatusShown) {
        SetFocus(StatusBoxWindow);
        return 0;
      }
      break;
    case WM_PAINT: {
      HBITMAP picture = LoadBackdrop();
      // Without a picture the default handling must run: it validates the window and erases it
      // with the class brush. Returning 0 here would bring WM_PAINT back endlessly.
      if (!picture) break;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      PaintBackdrop(window, picture, dc);
      EndPaint(window, &ps);
      DeleteObject(picture);
      return 0;
    }
    case WM_CLOSE:
      AbortRequested = true;
      // A running engine keeps its window: the request is just recorded in the flags, and the
      // window is destroyed at once only when the engine is idle.
      if (EngineRunning)
        CloseRequested = true;
      else
        DestroyWindow(window);
      return 0;
    case WM_NCCALCSIZE:
      // Returning 0 leaves the proposed rectangle unchanged, so the client area fills the whole
      // window and no frame is left.
      if (HiddenMode) return 0;
      break;
    default:
      // HelpMessage is 0 if its registration failed, and without the first test WM_NULL, which is
      // also 0, would open the help box.
      if (HelpMessage != 0 && message == HelpMessage) {
        MessageBoxA(DialogOwner(), Slot(ConfigSlot::LocateHelpText),
                    Slot(ConfigSlot::LocateHelpCaption), MB_ICONINFORMATION);
        return 0;
      }
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// With no owner, GetParent gives CentreWindow nothing, so the dialogs of hidden mode are centred
// on the desktop.
HWND DialogOwner() {
  return HiddenMode ? nullptr : MainWindow;
}

void CentreWindow(HWND window) {
  RECT own;
  if (!GetWindowRect(window, &own)) return;
  const velmora::ui::Rect desktop = DesktopRect();
  // Stays the reference when there is no parent or its rectangle cannot be read.
  velmora::ui::Rect reference = desktop;
  // For a dialog or another owned window this is its owner.
  if (HWND parent = GetParent(window)) {
    RECT r;
    if (GetWindowRect(parent, &r)) reference = {r.left, r.top, r.right, r.bottom};
  }
  const velmora::ui::Place p =
      velmora::ui::CentredPlace(reference, desktop, own.right - own.left, own.bottom - own.top);
  MoveWindow(window, p.x, p.y, p.width, p.height, TRUE);
}
