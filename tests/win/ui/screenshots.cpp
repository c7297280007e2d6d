// Takes the pictures in docs/screenshots: runs filled copies of the scripted updater and the prompt
// harness, waits for each window of interest, and saves the whole screen as a BMP file. Meant to
// run inside a Wine virtual desktop, which draws frames and captions (docs/screenshots/make.sh).
//
// Argument: the folder for the pictures, with a trailing backslash.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/win/driver/fixture.h"
#include "tests/win/driver/win_driver.h"
#include "updater/resources/resource_ids.h"

namespace {

using S = velmora::ConfigSlot;

// Copies the whole screen into a memory bitmap, has GDI convert that to 24-bit rows, and writes
// the two BMP headers and the pixels as one file. The result is that of the file write.
bool SaveScreen(const std::string& path) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the old object
  // goes back first.
  SelectObject(memory, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = w;
  // A positive height asks for the rows bottom-up, the usual order in a BMP file.
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes, and (15 + 3) &
  // ~3 gives 16.
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
  // The header alone can stand in for a BITMAPINFO because 24-bit pixels have no colour table to
  // fill in.
  GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file = {};
  // Stored low byte first, this is the "BM" that opens every BMP file.
  file.bfType = 0x4D42;
  // The pixels follow the headers directly, at 14 + 40 = 54. A 640 by 480 screen has rows of 1920
  // bytes, so the file size is 54 + 921600 = 921654.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
  bytes.append(pixels.data(), pixels.size());
  return wintest::WriteWholeFile(path, bytes);
}

// Set by main before the first scene. Shot puts the picture's name straight after it, with no
// separator of its own.
std::string Folder;

// Lets the window paint, then takes the picture.
void Shot(const char* name) {
  Sleep(600);
  const std::string path = Folder + name + ".bmp";
  // A failed picture is only reported here; the scene goes on to its next window.
  std::printf("%s %s\n", SaveScreen(path) ? "saved" : "FAILED", path.c_str());
}

// Looks only at windows of the system dialog class in process p, so another kind of window with
// the same caption is not taken for the dialog. Gives up after 20 seconds with a message and null,
// which the scenes test before going on.
HWND Wait(const wintest::Process& p, const char* caption) {
  HWND w = wintest::WaitForWindow(p.pid(), "#32770", caption, 20000);
  if (!w) std::printf("no window \"%s\"\n", caption);
  return w;
}

// Fills a copy of exe with the slots and runs it from a scratch folder made from name, so each
// scene needs a name of its own. A copy that cannot be made is reported and gives false.
bool Start(wintest::Process& p, const char* exe, const wintest::SlotOverrides& slots,
           const std::string& name, const std::string& args = "") {
  const std::string dir = wintest::ScratchDir("screenshot-" + name);
  std::string err;
  if (!wintest::MakeFilledUpdater(wintest::BinDir() + exe, slots, "return 0\n", dir + "run.exe",
                                  &err)) {
    std::printf("%s\n", err.c_str());
    return false;
  }
  return p.Start(dir + "run.exe", args, dir);
}

// One run gives three pictures, since each dialog is reached through the one before: locate,
// confirm, then Options. A window that does not appear ends the scene, as the later ones cannot be
// reached without it.
void UpdaterScenes() {
  wintest::Process p;
  const wintest::SlotOverrides slots = {
      {S::Background, "CYAN"},
      {S::HatchStyle, "DIAGCROSS"},
      {S::WindowTitle, "Velmora Binary Update System"},
      {S::NoLocate, ""},
      {S::IntroText, ""},
      {S::FinalText, ""},
      {S::LocateTitle, "Locate the installed system"},
      {S::ConfirmTitle, "Velmora Binary Update System"},
      {S::ConfirmText,
       "The update will be applied to the system in\n%s\n\nOK to perform the update?"},
      {S::OptionsOn, "iu"},
      {S::OptionsChangeable, "bcdeipstu"},
  };
  if (!Start(p, "updater-scripted.exe", slots, "updater")) return;
  HWND locate = Wait(p, "Locate the installed system");
  if (!locate) return;
  Shot("locate-dialog");
  // As in the find dialog test, the file name field may have either of two ids.
  wintest::SetControlText(locate, GetDlgItem(locate, 1148) ? 1148 : 1152,
                          "C:\\windows\\notepad.exe");
  wintest::Click(locate, IDOK);
  HWND confirm = Wait(p, "Velmora Binary Update System");
  if (!confirm) return;
  Shot("confirm-dialog");
  wintest::Click(confirm, IDC_CHANGE_OPTIONS);
  HWND options = Wait(p, "Options");
  if (!options) return;
  // Puts sample text into the drive field so that the picture does not show it blank.
  wintest::SetControlText(options, IDC_DRIVE_EDIT, "C:D:");
  Shot("options-dialog");
  wintest::Click(options, IDCANCEL);
  // The ConfirmDialog can take its own Cancel only after Options has closed, so Options gets a
  // moment to go away.
  Sleep(300);
  wintest::Click(confirm, IDCANCEL);
  // Pictures show the whole screen, so this run should be over before the next scene starts; the
  // wait is limited to 10 seconds.
  p.Wait(10000);
}

// The intro message is what the scene waits for, but the picture is meant for the main window
// behind it, with its background and hatch.
void MainWindowScene() {
  wintest::Process p;
  const wintest::SlotOverrides slots = {
      {S::Background, "PEACH"},
      {S::HatchStyle, "BDIAGONAL"},
      {S::WindowTitle, "Velmora Binary Update System"},
      {S::NoLocate, "Yes"},
      {S::IntroCaption, "Velmora Binary Update System"},
      {S::IntroText, "This program updates Velmora Tool 4.1 to 4.2."},
      {S::FinalText, ""}};
  if (!Start(p, "updater-scripted.exe", slots, "main")) return;
  HWND intro = Wait(p, "Velmora Binary Update System");
  if (!intro) return;
  Shot("main-window");
  wintest::Click(intro, IDCANCEL);
  p.Wait(10000);
}

void PromptScenes() {
  wintest::Process p;
  const wintest::SlotOverrides slots = {{S::Background, "GRAY"},
                                        {S::HatchStyle, "SOLID"},
                                        {S::WindowTitle, "Velmora Binary Update System"}};
  // The inner quotes keep the disk prompt, the product name and the folder as one argument each,
  // since all three contain spaces.
  if (!Start(p, "ui-prompt-harness.exe", slots, "prompts",
             "password disk \"Please insert patch disk 2.\" confirm \"Velmora Tool 4.1\" "
             "\"C:\\Program Files\\Velmora Tool\"")) {
    return;
  }
  // Unlike the updater scenes, a missing window here skips only its own picture, at the cost of
  // the full wait.
  if (HWND d = Wait(p, "Enter Password")) {
    wintest::SetControlText(d, IDC_PASSWORD_EDIT, "password");
    Shot("password-dialog");
    wintest::Click(d, IDOK);
  }
  if (HWND d = Wait(p, "Disk Change")) {
    Shot("disk-change-dialog");
    wintest::Click(d, IDOK);
  }
  if (HWND d = Wait(p, "Location Confirmation")) {
    Shot("location-confirmation-dialog");
    wintest::Click(d, IDOK);
  }
  p.Wait(10000);
}

// Uses a separate program, updater-backdrop.exe, and sets a backdrop position together with the
// hidden background. The intro message again marks the moment for the picture.
void BackdropScene() {
  wintest::Process p;
  const wintest::SlotOverrides slots = {{S::Background, "Hidden"},
                                        {S::BackdropX, "50"},
                                        {S::BackdropY, "30"},
                                        {S::NoLocate, "Yes"},
                                        {S::IntroCaption, "Velmora Binary Update System"},
                                        {S::IntroText, "Hidden mode with a backdrop picture."},
                                        {S::FinalText, ""}};
  if (!Start(p, "updater-backdrop.exe", slots, "backdrop")) return;
  HWND intro = Wait(p, "Velmora Binary Update System");
  if (!intro) return;
  Shot("hidden-mode-backdrop");
  wintest::Click(intro, IDCANCEL);
  p.Wait(10000);
}

}  // namespace

// The scenes run one after another because they share the screen. The exit code is 2 without a
// folder argument and otherwise 0, so whether each picture was saved is told only by the printed
// lines.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Folder = argv[1];
  MainWindowScene();
  UpdaterScenes();
  PromptScenes();
  BackdropScene();
  return 0;
}
