// The loader's endings when the carried engine cannot be called: a documented non-zero result,
// no crash, the engine never called and no temporary library file left behind.
#include <gtest/gtest.h>

#include "tests/win/driver/scripted_run.h"

using namespace wintest;

namespace {

TEST(SpineLoader, EngineThatCannotBeCalledGivesItsOwnResultAndLeavesNoFile) {
  struct Case {
    const char* updater;
    long result;
  } cases[] = {
      {"updater-noengine.exe", 241},
      {"updater-truncated.exe", 242},
      {"updater-notlibrary.exe", 244},
      {"updater-noentry.exe", 245},
  };
  for (const auto& c : cases) {
    ScriptedUpdater u;
    std::string err;
    ASSERT_TRUE(MakeScriptedUpdater(std::string("SpineLoader-") + c.updater, {},
                                    "log engine.log\nreturn 0\n", &u, &err, c.updater))
        << err;
    Process p;
    ASSERT_TRUE(StartUpdater(u, "", &p));
    EXPECT_EQ(p.Wait(20000), c.result) << c.updater;
    EXPECT_TRUE(FilesIn(u.temp_dir(), "*").empty()) << c.updater;
    EXPECT_FALSE(FileExists(u.log_path())) << c.updater;
  }
}

TEST(SpineLoader, TemporaryFolderThatCannotTakeTheFileGivesItsOwnResult) {
  ScriptedUpdater u;
  std::string err;
  ASSERT_TRUE(MakeScriptedUpdater("SpineLoader-NoTemp", {}, "log engine.log\nreturn 0\n", &u, &err))
      << err;
  // TMP names a file, not a folder: no temporary name can be made in it.
  const std::string not_a_dir = u.dir + "plainfile";
  ASSERT_TRUE(WriteWholeFile(not_a_dir, "x"));
  SetEnvironmentVariableA("TMP", not_a_dir.c_str());
  SetEnvironmentVariableA("TEMP", not_a_dir.c_str());
  Process p;
  ASSERT_TRUE(p.Start(u.exe, "", u.dir));
  EXPECT_EQ(p.Wait(20000), 243);
  EXPECT_FALSE(FileExists(u.log_path()));
}

TEST(SpineLoader, CarriedLibraryLivesInATemporaryFileOnlyDuringTheCall) {
  ScriptedUpdater u;
  std::string err;
  ASSERT_TRUE(MakeScriptedUpdater("SpineLoader-During", {},
                                  "log engine.log\nuntil-file release 15000\nreturn 0\n", &u, &err))
      << err;
  Process p;
  ASSERT_TRUE(StartUpdater(u, "", &p));
  std::vector<std::string> during;
  for (DWORD start = GetTickCount(); during.empty() && GetTickCount() - start < 15000; Sleep(20))
    during = FilesIn(u.temp_dir(), "pdl*.tmp");
  ASSERT_EQ(during.size(), 1u);
  std::string image, engine;
  ASSERT_TRUE(ReadWholeFile(BinDir() + "scripted-engine.dll", &engine));
  ASSERT_TRUE(ReadWholeFile(u.temp_dir() + during[0], &image));
  EXPECT_EQ(image, engine);  // the image is written out unchanged
  ASSERT_TRUE(WriteWholeFile(u.dir + "release", ""));
  EXPECT_EQ(p.Wait(20000), 0);
  EXPECT_TRUE(FilesIn(u.temp_dir(), "*").empty());
}

}  // namespace
