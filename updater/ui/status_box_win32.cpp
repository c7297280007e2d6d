// The modeless status box that shows what the engine is doing: two title lines, the status line,
// the File and Overall bars (drawn by the box itself over two empty static controls) and Cancel.
// Every operation returns at once when its value has not changed, and a progress step repaints only
// the bar, straight into the bar control's device context.
#include <cstring>

#include "app/run_state.h"
#include "config/config.h"
#include "engine/dispatch_rules.h"
#include "resources/resource_ids.h"
#include "ui/main_window.h"
#include "ui/progress.h"
#include "ui/status_box.h"

HWND StatusBoxWindow = nullptr;
bool StatusShown = false;
std::int32_t TotalFiles = 1;
std::int32_t FilesDone = 0;
int OverallActive = 0;

namespace {

// The box's private messages, sent with 0, 0.
constexpr UINT kFileBarChanged = WM_USER + 100;
constexpr UINT kOverallBarChanged = WM_USER + 101;

std::int32_t FilePercent = 0;
std::int32_t OverallPercent = 0;
std::int32_t OverallFilePercent = 0;

struct Bar {
  HWND control = nullptr;
  RECT rect = {0, 0, 0, 0};  // read at every full paint, empty before the first
  HBRUSH brush = nullptr;    // owned: made when the box opens, deleted when it closes
};
Bar FileBar;
Bar OverallBar;
HBRUSH GreyBrush = nullptr;
HBRUSH WhiteBrush = nullptr;
HPEN NullPen = nullptr;

// What the three text lines show, so that an unchanged text returns at once.
char ShownTitle1[velmora::kStatusTextSize];
char ShownTitle2[velmora::kStatusTextSize];
char ShownStatus[velmora::kStatusTextSize];

char* ShownText(int id) {
  switch (id) {
    case IDC_TITLE_LINE1:
      return ShownTitle1;
    case IDC_TITLE_LINE2:
      return ShownTitle2;
    case IDC_STATUS_LINE:
      return ShownStatus;
    default:
      return nullptr;
  }
}

enum class DrawMode { kFull, kIncremental };

// The sunken edge lies just outside the bar, on the box's own surface, so it is drawn through the
// box's device context: a static control's context may be clipped to the control itself (it is
// under Wine), which would hide an edge drawn through it.
void DrawSunkenFrame(const Bar& bar) {
  HWND box = GetParent(bar.control);
  HDC dc = GetDC(box);
  if (!dc) return;
  RECT frame = bar.rect;
  MapWindowPoints(bar.control, box, reinterpret_cast<POINT*>(&frame), 2);
  InflateRect(&frame, 2, 2);
  DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT);
  ReleaseDC(box, dc);
}

void DrawBar(Bar& bar, std::int32_t* percent, DrawMode mode) {
  *percent = velmora::ClampPercent(*percent);
  const std::int32_t p = *percent;
  HDC dc = GetDC(bar.control);
  if (!dc) return;
  const RECT& r = bar.rect;
  const std::int32_t x = velmora::FillEnd(r.right, p);
  HGDIOBJ old_pen = SelectObject(dc, NullPen);
  HGDIOBJ old_brush = SelectObject(dc, bar.brush);
  if (mode == DrawMode::kFull) {
    DrawSunkenFrame(bar);
    SelectObject(dc, WhiteBrush);
    Rectangle(dc, r.left, r.top, r.right, r.bottom);
    if (p != 0) {
      SelectObject(dc, bar.brush);
      Rectangle(dc, r.left, r.top, x, r.bottom);
    }
  } else {
    if (p != 0) Rectangle(dc, r.left, r.top, x, r.bottom);
    if (p != 100) {
      SelectObject(dc, WhiteBrush);
      Rectangle(dc, x, r.top, r.right, r.bottom);
    }
  }
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  SetBkMode(dc, TRANSPARENT);
  char text[16];
  // The system's formatter: the C runtime's would bring a printf engine along (about 27 KB).
  wsprintfA(text, "%u%%", static_cast<unsigned>(p));
  RECT text_rect = r;
  DrawTextA(dc, text, -1, &text_rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  ReleaseDC(bar.control, dc);
}

void RefreshBarRect(Bar& bar) {
  InvalidateRect(bar.control, nullptr, TRUE);
  UpdateWindow(bar.control);
  GetClientRect(bar.control, &bar.rect);
}

void FullPaint() {
  RefreshBarRect(FileBar);
  RefreshBarRect(OverallBar);
  DrawBar(FileBar, &FilePercent, DrawMode::kFull);
  if (OverallActive) DrawBar(OverallBar, &OverallPercent, DrawMode::kFull);
}

void InitStatusBox(HWND box) {
  CentreWindow(box);
  SetWindowTextA(box, Slot(velmora::ConfigSlot::StatusTitle));
  SetDlgItemTextA(box, IDC_STATUS_LINE, "");
  SetDlgItemTextA(box, IDC_TITLE_LINE1, "");
  SetDlgItemTextA(box, IDC_TITLE_LINE2, "");
  ShownTitle1[0] = ShownTitle2[0] = ShownStatus[0] = '\0';
  FileBar.control = GetDlgItem(box, IDC_FILE_BAR);
  OverallBar.control = GetDlgItem(box, IDC_OVERALL_BAR);
  FilePercent = 0;
  GreyBrush = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  WhiteBrush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  NullPen = static_cast<HPEN>(GetStockObject(NULL_PEN));
  FileBar.brush = CreateSolidBrush(FileBarColourRef);
  OverallBar.brush = CreateSolidBrush(OverallBarColourRef);
}

void DestroyStatusBox() {
  if (FileBar.brush) DeleteObject(FileBar.brush);
  if (OverallBar.brush) DeleteObject(OverallBar.brush);
  FileBar.brush = OverallBar.brush = nullptr;
  // Also when the box goes with its owner: no later operation may reach a stale handle.
  StatusBoxWindow = nullptr;
  StatusShown = false;
}

INT_PTR CALLBACK StatusBoxProc(HWND box, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      InitStatusBox(box);
      return FALSE;  // no initial keyboard focus
    case WM_PAINT:
      FullPaint();
      return FALSE;  // the default handling completes the paint of the box itself
    case kFileBarChanged:
      DrawBar(FileBar, &FilePercent, DrawMode::kIncremental);
      if (FilePercent == 0 && OverallActive) {
        DrawBar(OverallBar, &OverallPercent, DrawMode::kIncremental);
      }
      return TRUE;
    case kOverallBarChanged:
      DrawBar(OverallBar, &OverallPercent, DrawMode::kIncremental);
      return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GreyBrush);
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(GreyBrush);
    case WM_COMMAND:
      if (wparam == MAKEWPARAM(IDCANCEL, BN_CLICKED)) {
        if (FilesRemaining != 0) {
          AbortRequested = true;
          CloseStatusBox();
        }
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      DestroyStatusBox();
      return FALSE;
    default:
      return FALSE;
  }
}

// Converts an OEM text into a 300-byte buffer (cut at its last byte) and shows it in a control,
// unless the control already shows that text: an unchanged line is not repainted.
void SetControlFromOem(int id, const char* oem_text) {
  char ansi[velmora::kStatusTextSize];
  const std::size_t length = velmora::BoundedTextLength(oem_text, velmora::kStatusTextSize - 1);
  if (length) OemToCharBuffA(oem_text, ansi, static_cast<DWORD>(length));
  ansi[length] = '\0';
  char* shown = ShownText(id);
  if (shown && std::strcmp(shown, ansi) == 0) return;
  if (shown) std::memcpy(shown, ansi, length + 1);
  SetDlgItemTextA(StatusBoxWindow, id, ansi);
}

}  // namespace

void ShowStatusBox() {
  if (StatusShown) return;
  StatusShown = true;
  StatusBoxWindow =
      CreateDialogParamA(GetModuleHandleA(nullptr), "StatusBox", DialogOwner(), StatusBoxProc, 0);
}

void CloseStatusBox() {
  if (StatusBoxWindow) DestroyWindow(StatusBoxWindow);
  StatusBoxWindow = nullptr;
  StatusShown = false;
}

void SetFilePercent(std::int32_t percent) {
  if (!StatusShown || percent == FilePercent) return;
  FilePercent = percent;
  SendMessageA(StatusBoxWindow, kFileBarChanged, 0, 0);
  UpdateOverallPercent(percent);
}

void UpdateOverallPercent(std::int32_t file_percent) {
  const std::int32_t p = velmora::ClampPercent(file_percent);
  if (!OverallActive || p == OverallFilePercent) return;
  OverallFilePercent = p;
  std::int32_t overall = 0;
  // A later file count of 0 leaves the bar on with nothing to divide by: keep the last value.
  if (!velmora::OverallPercentOf(FilesDone, TotalFiles, p, &overall)) return;
  if (overall == OverallPercent) return;
  OverallPercent = overall;
  SendMessageA(StatusBoxWindow, kOverallBarChanged, 0, 0);
}

void SetStatusText(const char* oem_text) {
  if (!StatusShown) return;
  SetControlFromOem(IDC_STATUS_LINE, oem_text);
}

void SetTitleLines(const char* oem_first, const char* oem_second) {
  if (!StatusShown) return;
  SetControlFromOem(IDC_TITLE_LINE1, oem_first);
  SetControlFromOem(IDC_TITLE_LINE2, oem_second);
}
