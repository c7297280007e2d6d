// FileVersionNumber on real files: the version functions are reached at run time from the
// system directory, and files without version information count 0.
#include <gtest/gtest.h>
#include <windows.h>

#include "engine/loader.h"
#include "tests/win/driver/fixture.h"

using namespace wintest;

namespace {

TEST(SpineFileVersion, NumbersOfBuiltFiles) {
  // The updater's version resource says 10.0.0.0; the scripted engine's 1.100.3.4.
  EXPECT_EQ(FileVersionNumber((BinDir() + "updater.exe").c_str()), 1000);
  EXPECT_EQ(FileVersionNumber((BinDir() + "scripted-engine.dll").c_str()), 200);
  EXPECT_EQ(FileVersionNumber((BinDir() + "spine-noentry-engine.dll").c_str()), 0);
  EXPECT_EQ(FileVersionNumber((BinDir() + "no-such-file.dll").c_str()), 0);
}

TEST(SpineFileVersion, VersionLibraryIsNotLoadedFromTheProgramFolder) {
  FileVersionNumber((BinDir() + "updater.exe").c_str());
  char path[MAX_PATH] = {}, system[MAX_PATH] = {};
  HMODULE version = GetModuleHandleA("version.dll");
  ASSERT_TRUE(version);
  GetModuleFileNameA(version, path, MAX_PATH);
  GetSystemDirectoryA(system, MAX_PATH);
  EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path,
                           static_cast<int>(strlen(system)), system, -1),
            CSTR_EQUAL)
      << path;
}

}  // namespace
