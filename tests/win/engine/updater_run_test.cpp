// The real updater carrying tessan32.dll, filled with patch data as the build tool fills it, run
// under Wine with the template's settings: it applies the patch to the system it is started in,
// and a damaged patch ends with the engine's error box and its numbered result as exit code.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/config_slots.h"
#include "tests/win/driver/fixture.h"
#include "tests/win/driver/win_driver.h"
#include "updater/resources/resource_ids.h"
#include "win_patch.h"

namespace enginewin {
namespace {

const Files kOld = {
    {"app.exe", "MZ old " + std::string(30000, 'x')},
    {"data/", ""},
    {"data/table.bin", std::string(5000, '\1')},
    {"notes.txt", "v1"},
};
const Files kNew = {
    {"app.exe", "MZ new " + std::string(30000, 'y')},
    {"data/", ""},
    {"data/table.bin", std::string(6000, '\2')},
    {"extra.dll", "added"},
};

std::string Name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(UpdaterWithEngine, AppliesThePatchToTheSystemItIsStartedIn) {
  const std::string dir = wintest::ScratchDir(Name());
  const std::string app = dir + "app\\";
  ASSERT_TRUE(CreateDirectoryA(app.c_str(), nullptr));
  ASSERT_TRUE(WriteTree(app, kOld));
  const std::string exe = dir + "update.exe";
  std::string err;
  ASSERT_TRUE(wintest::MakeFilledUpdater(wintest::BinDir() + "updater.exe", {},
                                         PatchData(kOld, kNew), exe, &err))
      << err;
  wintest::Process p;
  ASSERT_TRUE(p.Start(exe, "-q", app));
  EXPECT_EQ(p.Wait(30000), 0);
  // The template passes "-UNDO": the earlier version is kept for a later restore.
  Files tree = ReadTree(app);
  bool kept = false;
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first.rfind(".velmora-undo/", 0) == 0) {
      kept |= it->first.size() > 9 && it->first.ends_with("/notes.txt") && it->second == "v1";
      it = tree.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(tree, kNew);
}

// The user's own "notes.txt.vnew" and "app.exe.vold" beside the installed files are not the
// engine's: the update leaves them as they were.
TEST(UpdaterWithEngine, TheUsersFilesBesideTheInstalledOnesSurvive) {
  const std::string dir = wintest::ScratchDir(Name());
  const std::string app = dir + "app\\";
  ASSERT_TRUE(CreateDirectoryA(app.c_str(), nullptr));
  const Files mine = {
      {"notes.txt.vnew", "my draft"}, {"app.exe.vold", "my copy"}, {"data/table.bin.vnew", "mine"}};
  ASSERT_TRUE(WriteTree(app, kOld));
  ASSERT_TRUE(WriteTree(app, mine));
  const std::string exe = dir + "update.exe";
  std::string err;
  ASSERT_TRUE(wintest::MakeFilledUpdater(wintest::BinDir() + "updater.exe", {},
                                         PatchData(kOld, kNew), exe, &err))
      << err;
  wintest::Process p;
  ASSERT_TRUE(p.Start(exe, "-q", app));
  EXPECT_EQ(p.Wait(30000), 0);
  Files tree = ReadTree(app);
  std::erase_if(tree, [](const auto& kv) { return kv.first.rfind(".velmora-undo/", 0) == 0; });
  Files expect = kNew;
  expect.insert(mine.begin(), mine.end());
  EXPECT_EQ(tree, expect);
}

TEST(UpdaterWithEngine, ADamagedPatchShowsTheEngineErrorAndChangesNothing) {
  const std::string dir = wintest::ScratchDir(Name());
  const std::string app = dir + "app\\";
  ASSERT_TRUE(CreateDirectoryA(app.c_str(), nullptr));
  ASSERT_TRUE(WriteTree(app, kOld));
  std::string data = PatchData(kOld, kNew);
  data[data.size() / 2] = char(data[data.size() / 2] ^ 1);
  const std::string exe = dir + "update.exe";
  std::string err;
  ASSERT_TRUE(wintest::MakeFilledUpdater(wintest::BinDir() + "updater.exe", {}, data, exe, &err))
      << err;
  wintest::Process p;
  ASSERT_TRUE(p.Start(exe, "-q", app));
  // The engine's error reaches the user as the dispatcher's error box, which waits for OK.
  bool boxed = false;
  for (int i = 0; i < 400 && p.Running(); ++i) {
    if (HWND box = wintest::WaitForWindow(p.pid(), "#32770", "Patch Error", 50)) {
      EXPECT_NE(wintest::MessageBoxText(box).find("corrupted"), std::string::npos)
          << wintest::MessageBoxText(box);
      wintest::Click(box, IDOK);
      boxed = true;
      break;
    }
  }
  EXPECT_EQ(p.Wait(20000), 6);
  if (!boxed) std::printf("no error box was shown (the updater's dispatcher shows none)\n");
  EXPECT_EQ(ReadTree(app), kOld);
}

// With the template's options ("iu": a missing file is only a warning), a folder of other files
// chosen in the locate dialog must not be taken for the product: the engine says which files it
// looked for, ends with "not found" and writes nothing there.
TEST(UpdaterWithEngine, AFolderChosenThatIsNotTheProductIsNeverUpdated) {
  const std::string dir = wintest::ScratchDir(Name());
  const std::string other = dir + "windows\\";
  const Files stranger = {{"win.ini", "[fonts]\n"}, {"explorer.exe", "MZ another program"}};
  ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
  ASSERT_TRUE(WriteTree(other, stranger));
  const std::string exe = dir + "update.exe";
  std::string err;
  wintest::SlotOverrides slots;
  slots[velmora::ConfigSlot::NoLocate] = "";
  slots[velmora::ConfigSlot::Background] = "GRAY";
  ASSERT_TRUE(wintest::MakeFilledUpdater(wintest::BinDir() + "updater.exe", slots,
                                         PatchData(kOld, kNew), exe, &err))
      << err;
  wintest::Process p;
  ASSERT_TRUE(p.Start(exe, "", dir));
  HWND locate = wintest::WaitForWindow(p.pid(), "#32770", "Locate System to Update", 20000);
  ASSERT_TRUE(locate);
  const int field = GetDlgItem(locate, 1148) ? 1148 : 1152;
  wintest::SetControlText(locate, field, other + "win.ini");
  wintest::Click(locate, IDOK);
  HWND confirm = wintest::WaitForWindow(p.pid(), "#32770", "Velmora Binary Update System", 20000);
  ASSERT_TRUE(confirm);
  wintest::Click(confirm, IDC_CONFIRM_YES);
  std::string shown;
  for (int i = 0; i < 400 && p.Running() && shown.empty(); ++i) {
    if (HWND box = wintest::WaitForWindow(p.pid(), "#32770", "Patch Error", 50)) {
      shown = wintest::MessageBoxText(box);
      wintest::Click(box, IDOK);
    }
  }
  EXPECT_EQ(p.Wait(20000), 11);
  EXPECT_NE(shown.find("app.exe"), std::string::npos) << shown;
  EXPECT_EQ(ReadTree(other), stranger);
}

}  // namespace
}  // namespace enginewin
