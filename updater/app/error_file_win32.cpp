// The optional error file: a text-mode stream opened once just before the engine call, into which
// the engine callback writes the engine's texts and the note that the user stopped the run.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/error_file.h"
#include "app/error_file_path.h"
#include "config/config.h"

namespace {

// Never closed: the run-time library flushes it when the process exits.
std::FILE* ErrorFile = nullptr;

// The directory the rule names, as Windows reports it; false when it does not fit.
bool FetchDirectory(velmora::ErrorFileBase base, char* out, UINT size) {
  UINT length = 0;
  switch (base) {
    case velmora::ErrorFileBase::kWindowsDir:
      length = GetWindowsDirectoryA(out, size);
      break;
    case velmora::ErrorFileBase::kSystemDir:
      length = GetSystemDirectoryA(out, size);
      break;
    case velmora::ErrorFileBase::kTempDir:
      length = GetTempPathA(size, out);
      break;
    case velmora::ErrorFileBase::kNameOnly:
      out[0] = '\0';
      return true;
  }
  return length != 0 && length < size;
}

}  // namespace

void OpenErrorFile() {
  const char* name = Slot(velmora::ConfigSlot::ErrorFileName);
  if (name[0] == '\0') return;
  const velmora::ErrorFileBase base =
      velmora::ErrorFileBaseFor(Slot(velmora::ConfigSlot::ErrorFileDir));
  char directory[MAX_PATH];
  if (!FetchDirectory(base, directory, sizeof directory)) return;
  char path[MAX_PATH];
  if (!velmora::BuildErrorFilePath(base, directory, name, path)) return;
  ErrorFile = std::fopen(path, "w");
}

void WriteErrorText(const char* text) {
  if (!ErrorFile || !text || text[0] == '\0') return;
  std::fputs(text, ErrorFile);
  // Each record reaches the disk at once, so that it survives even a crash inside the engine.
  std::fflush(ErrorFile);
}
