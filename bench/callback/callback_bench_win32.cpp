// What the engine callback costs the engine per message, measured under Wine with the
// high-resolution performance counter: the idle poll (id 21) with an empty queue and progress steps
// (id 5) that change nothing, against a callback that only returns the default answer.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/dispatcher.h"
#include "tests/win/dispatch/inproc_fakes.h"
#include "ui/status_box.h"

namespace {

char Empty[1] = "";
char* WINAPI DefaultOnly(std::int32_t, void*) {
  return Empty;
}

double NowSeconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Drain() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Nanoseconds per call, the best of five rounds of `calls` calls.
double Measure(EngineCallbackFn fn, std::int32_t id, void* payload, int calls) {
  // Called through a volatile pointer so that no call is folded away.
  EngineCallbackFn volatile callback = fn;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    Drain();
    const double start = NowSeconds();
    for (int i = 0; i < calls; ++i) callback(id, payload);
    const double ns = (NowSeconds() - start) * 1e9 / calls;
    if (ns < best) best = ns;
  }
  return best;
}

// Direct calls of the status box operation, for what the callback adds around it.
double MeasureSetFilePercent(bool alternate, int calls) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    Drain();
    const double start = NowSeconds();
    for (int i = 0; i < calls; ++i) SetFilePercent(alternate ? 40 + (i & 1) : 50);
    const double ns = (NowSeconds() - start) * 1e9 / calls;
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
  inproc::slots[velmora::ConfigSlot::StatusTitle] = "Benchmark";
  ShowStatusBox();
  Drain();
  std::int32_t count = 3;
  EngineCallback(6, &count);
  std::int32_t progress = 16384;
  EngineCallback(5, &progress);  // the file bar at 50 %: later identical steps change nothing
  Drain();

  const double base = Measure(DefaultOnly, 21, nullptr, calls);
  const double idle = Measure(EngineCallback, 21, nullptr, calls);
  const double step = Measure(EngineCallback, 5, &progress, calls);
  const double set_same = MeasureSetFilePercent(false, calls);
  const double set_step = MeasureSetFilePercent(true, calls / 20 + 1);
  std::printf("calls per round            %d (best of 5 rounds)\n", calls);
  std::printf("default-only callback      %10.1f ns/call\n", base);
  std::printf("id 21, empty queue         %10.1f ns/call  ratio %.1f\n", idle, idle / base);
  std::printf("id 5, unchanged percent    %10.1f ns/call  ratio %.1f\n", step, step / base);
  std::printf("SetFilePercent, unchanged   %10.1f ns/call\n", set_same);
  std::printf("SetFilePercent, 40/41 %%    %10.1f ns/call  (repaints the File bar)\n", set_step);
  return 0;
}
