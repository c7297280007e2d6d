// Refreshing the installed engine copy in the Windows directory: made when missing or older,
// never downgraded, untouched when the slot is empty. These tests share one file of the Wine
// prefix, so their program holds the "installed_engine" resource lock in ctest.
#include <gtest/gtest.h>

#include "tests/win/driver/scripted_run.h"

using velmora::ConfigSlot;
using namespace wintest;

namespace {

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFileAttributesA(InstalledEngineCopy().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(InstalledEngineCopy().c_str());
    engine_ = WholeFile(BinDir() + "scripted-engine.dll");
    ASSERT_FALSE(engine_.empty());
  }
  void TearDown() override { DeleteFileA(InstalledEngineCopy().c_str()); }

  // Runs the scripted updater with RefreshInstalledEngine set to `slot`; the engine runs.
  void RunUpdater(const char* slot) {
    ScriptedUpdater u;
    std::string err;
    ASSERT_TRUE(MakeScriptedUpdater("Refresh", {{ConfigSlot::RefreshInstalledEngine, slot}},
                                    "log engine.log\nreturn 6\n", &u, &err))
        << err;
    Process p;
    ASSERT_TRUE(StartUpdater(u, "", &p));
    EXPECT_EQ(p.Wait(20000), 6);
    EXPECT_TRUE(FileExists(u.log_path()));
    EXPECT_TRUE(FilesIn(u.temp_dir(), "pdl*").empty());
  }
  std::string engine_;
};

TEST_F(Refresh, EmptySlotLeavesTheWindowsDirectoryAlone) {
  RunUpdater("");
  EXPECT_FALSE(FileExists(InstalledEngineCopy()));
}

TEST_F(Refresh, MissingCopyIsMade) {
  RunUpdater("yes");
  EXPECT_EQ(WholeFile(InstalledEngineCopy()), engine_);
}

TEST_F(Refresh, OlderCopyIsReplaced) {
  // No version information counts 0, below the carried 1.100.
  ASSERT_TRUE(CopyFileA((BinDir() + "spine-noentry-engine.dll").c_str(),
                        InstalledEngineCopy().c_str(), FALSE));
  RunUpdater("yes");
  EXPECT_EQ(WholeFile(InstalledEngineCopy()), engine_);
}

TEST_F(Refresh, EqualOrNewerCopyIsKept) {
  // The same number (the carried library with bytes added), and a higher one (10.0).
  for (const std::string& installed : {engine_ + "extra", WholeFile(BinDir() + "updater.exe")}) {
    ASSERT_TRUE(WriteWholeFile(InstalledEngineCopy(), installed));
    RunUpdater("yes");
    EXPECT_EQ(WholeFile(InstalledEngineCopy()), installed);
  }
}

}  // namespace
