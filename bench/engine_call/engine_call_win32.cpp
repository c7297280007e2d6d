// The engine call alone, timed inside a Windows process: what an apply costs under Wine without the
// process start, the updater's own steps and its end. The engine library is loaded as the updater
// loads it, and called through its entry with the updater's real callback (the dispatcher and the
// status box, the rest of the updater replaced by the stand-ins of
// tests/win/dispatch/inproc_fakes_win32.cpp) or with one that only answers.
//
//   engine_call.exe DLL LINE_FILE real|plain
//
// prints "engine call S seconds, result R, N messages (id:count ...)" (the high-resolution
// performance counter). With ENGINE_CALL_TRACE set, every message but the idle poll is listed on
// the standard error too, with its time since the call began: where the time goes.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
struct Traced {
  double at;
  std::int32_t id, number;
};
Traced g_trace[4096];
long g_traced = 0;
bool g_tracing = false;
double g_start = 0;
double NowSeconds();

char* WINAPI AnswerOnly(std::int32_t id, void*) {
  return id == 6 ? Combine : Empty;
}

char* WINAPI Counting(std::int32_t id, void* payload) {
  ++g_messages;
  ++g_by_id[id >= 0 && id < 32 ? id : 0];
  char* answer = g_inner(id, payload);
  if (g_tracing && id != 21 && g_traced < long(std::size(g_trace))) {
    // The progress payload points at the number; other payloads are not looked into.
    const std::int32_t number = id == 5 && payload ? *static_cast<const std::int32_t*>(payload) : 0;
    g_trace[g_traced++] = {NowSeconds() - g_start, id, number};
  }
  return answer;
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
  g_tracing = std::getenv("ENGINE_CALL_TRACE") != nullptr;
  const double start = g_start = NowSeconds();
  const std::int32_t result = entry(line.c_str(), Counting, 1);
  const double took = NowSeconds() - start;
  for (long i = 0; i < g_traced; ++i)
    std::fprintf(stderr, "%8.4f id %d %d\n", g_trace[i].at, int(g_trace[i].id),
                 int(g_trace[i].number));
  std::printf("engine call %.4f seconds, result %d, %ld messages (", took, int(result), g_messages);
  for (int id = 0; id < 32; ++id)
    if (g_by_id[id]) std::printf(" %d:%ld", id, g_by_id[id]);
  std::printf(" )\n");
  return int(result);
}
