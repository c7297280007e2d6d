// A second process for the engine library's tests. "hold FILE READY" keeps FILE open (readers
// allowed, no delete or write sharing) and creates READY once it does, until it is ended.
// "apply DLL LINEFILE CRASH" runs the engine with the command line read from LINEFILE and ends the
// process abruptly, as a crash would, at the moment CRASH names: "file7:N" at the N-th file
// name, "commit:DIR" at the first idle poll after an original in DIR was moved aside (into the
// engine's working folder there).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/engine_api.h"
#include "tests/win/driver/fixture.h"

namespace {

std::string g_crash;
int g_files = 0;
char g_empty[1] = "";
char g_combine[] = "COMBINE";

bool AnyKeptOriginal(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + ".velmora-work\\old\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    any |= (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } while (!any && FindNextFileA(h, &fd));
  FindClose(h);
  return any;
}

char* WINAPI Callback(std::int32_t id, void*) {
  if (g_crash.rfind("file7:", 0) == 0 && id == 7 && ++g_files == std::atoi(g_crash.c_str() + 6))
    TerminateProcess(GetCurrentProcess(), 99);
  if (g_crash.rfind("commit:", 0) == 0 && id == 21 && AnyKeptOriginal(g_crash.substr(7)))
    TerminateProcess(GetCurrentProcess(), 98);
  return id == 6 ? g_combine : g_empty;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "hold") {
    HANDLE f =
        CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 2;
    wintest::WriteWholeFile(argv[3], "ready");
    Sleep(60000);  // ended by the test long before
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "apply") {
    std::string line;
    if (!wintest::ReadWholeFile(argv[3], &line)) return 3;
    g_crash = argv[4];
    HMODULE dll = LoadLibraryA(argv[2]);
    if (!dll) return 4;
    auto entry = reinterpret_cast<PatchEngineEntry>(
        reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(1))));
    if (!entry) return 5;
    return int(entry(line.c_str(), Callback, 1));
  }
  return 1;
}
