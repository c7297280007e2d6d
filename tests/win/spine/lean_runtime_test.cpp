// The runtime pieces that the shipped binaries carry in place of the C++ runtime's own
// (cmake/lean_runtime_win32.cpp), linked into this test program the same way: the standard
// library's errors still arrive as exceptions with their messages, allocation failures keep their
// type, both clocks tell the time in the right units, the steady one never going back, and a
// program that would need the runtime's pseudo relocations stops at its start.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/win/driver/fixture.h"

namespace {

TEST(LeanRuntime, LibraryErrorsAreExceptionsWithTheLibrarysMessage) {
  struct Case {
    const char* name;
    void (*provoke)();
    const char* message_part;
  } cases[] = {
      {"vector::at", [] { (void)std::vector<int>(3).at(7); }, "_M_range_check"},
      {"string::substr", [] { (void)std::string("abc").substr(10); }, "this->size()"},
      {"vector::reserve",
       [] { std::vector<double>().reserve(std::numeric_limits<std::size_t>::max() / 2); },
       "reserve"},
      {"string::append",
       [] {
         std::string s(16, 'x');
         s.append(s.max_size(), 'y');
       },
       "basic_string"},
  };
  for (const auto& c : cases) {
    bool caught = false;
    try {
      c.provoke();
    } catch (const std::exception& e) {
      caught = true;
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_TRUE(caught) << c.name;
  }
}

TEST(LeanRuntime, AllocationBeyondAnyMemoryIsStillBadAlloc) {
  std::allocator<std::uint64_t> a;
  EXPECT_THROW((void)a.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
}

TEST(LeanRuntime, SteadyClockCountsRealTimeAndNeverGoesBack) {
  using namespace std::chrono;
  auto last = steady_clock::now();
  for (int i = 0; i < 10000; ++i) {
    const auto now = steady_clock::now();
    ASSERT_GE(now, last);
    last = now;
  }
  const auto t0 = steady_clock::now();
  Sleep(200);
  const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2000);
}

TEST(LeanRuntime, SystemClockIsTheCalendarTime) {
  using namespace std::chrono;
  const auto ours = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const auto c_runtime = static_cast<long long>(std::time(nullptr));
  EXPECT_LE(ours - c_runtime, 2);
  EXPECT_GE(ours - c_runtime, -2);
}

// Runs a program of the test build and gives its exit code.
DWORD ExitCodeOf(const std::string& exe) {
  std::string command = "\"" + exe + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    ADD_FAILURE() << "cannot start " << exe;
    return ~DWORD{0};
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// The same program, which takes a number from a library without declaring it imported: the usual
// runtime fixes the reference up and it exits with the number; the lean one has no relocator and
// must stop (abort's exit code 3) rather than read through an unrelocated address.
TEST(LeanRuntime, AProgramThatNeedsPseudoRelocationsStopsAtItsStart) {
  EXPECT_EQ(ExitCodeOf(wintest::BinDir() + "spine-takes-data.exe"), 42u);
  EXPECT_EQ(ExitCodeOf(wintest::BinDir() + "spine-takes-data-lean.exe"), 3u);
}

}  // namespace
