// The engine call alone, timed inside a Windows process: what an apply costs under Wine without the
// process start, the updater's own steps and its end. The engine library is loaded as the updater
// loads it, and called through its entry with the updater's real callback (the dispatcher and the
// status box, the rest of the updater replaced by the stand-ins of
// tests/win/dispatch/inproc_fakes_win32.cpp) or with one that only answers.
//
//   engine_call.exe DLL LINE_FILE real|plain
//
// prints "engine call S seconds, result R, N messages (id:count ...)" (the high-resolution
// performance counter).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/engine_api.h"
#include "engine/dispatcher.h"
#include "tests/win/dispatch/inproc_fakes.h"
#include "ui/status_box.h"

namespace {

char Empty[1] = "";
char Combine[] = "COMBINE";
EngineCallbackFn g_inner = nullptr;
long g_messages = 0;
long g_by_id[32] = {};

char* WINAPI AnswerOnly(std::int32_t id, void*) {
  return id == 6 ? Combine : Empty;
}

char* WINAPI Counting(std::int32_t id, void* payload) {
  ++g_messages;
  ++g_by_id[id >= 0 && id < 32 ? id : 0];
  return g_inner(id, payload);
}

double NowSeconds() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: engine_call DLL LINE_FILE real|plain\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  HMODULE dll = LoadLibraryA(argv[1]);
  if (!dll) return 3;
  auto entry = reinterpret_cast<PatchEngineEntry>(
      reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(1))));
  if (!entry) return 4;
  const bool real = std::strcmp(argv[3], "real") == 0;
  if (real) {
    inproc::slots[velmora::ConfigSlot::StatusTitle] = "Engine call";
    ShowStatusBox();
  }
  g_inner = real ? EngineCallback : AnswerOnly;
  const double start = NowSeconds();
  const std::int32_t result = entry(line.c_str(), Counting, 1);
  const double took = NowSeconds() - start;
  std::printf("engine call %.4f seconds, result %d, %ld messages (", took, int(result), g_messages);
  for (int id = 0; id < 32; ++id)
    if (g_by_id[id]) std::printf(" %d:%ld", id, g_by_id[id]);
  std::printf(" )\n");
  return int(result);
}
