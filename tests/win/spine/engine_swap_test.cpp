// The engine that runs is the one the updater carries: another process of the same user that
// rewrites the written engine file the moment the updater lets go of it (as a file watcher that
// rewrites files on close would) never gets its library loaded or installed. The run either
// applies normally or ends with the loader's result 246.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/win/driver/scripted_run.h"

using velmora::ConfigSlot;
using namespace wintest;

namespace {

// Watches a temporary folder from this process (not the updater's): as soon as a "pdl" file holds
// the carried library in full, it writes `substitute` over it, trying until the updater's sharing
// lets it or the file is gone.
class Swapper {
 public:
  Swapper(std::string temp_dir, std::string substitute)
      : dir_(std::move(temp_dir)), substitute_(std::move(substitute)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  int swaps() const { return swaps_; }

 private:
  void Run() {
    while (!stop_) {
      const std::vector<std::string> names = FilesIn(dir_, "pdl*.tmp");
      if (names.empty()) continue;
      const std::string path = dir_ + names[0];
      WIN32_FILE_ATTRIBUTE_DATA facts;
      if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &facts) ||
          facts.nFileSizeLow != substitute_.size())
        continue;
      while (!stop_) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
          DWORD written = 0;
          WriteFile(file, substitute_.data(), static_cast<DWORD>(substitute_.size()), &written,
                    nullptr);
          CloseHandle(file);
          if (written == substitute_.size()) ++swaps_;
          break;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) break;
      }
      // One swap per file: wait until this one is gone.
      while (!stop_ && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(1);
    }
  }

  const std::string dir_;
  const std::string substitute_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

TEST(SpineEngineSwap, SwappedEngineFileIsNeverLoadedNorInstalled) {
  const std::string carried = WholeFile(BinDir() + "scripted-engine.dll");
  std::string substitute = WholeFile(BinDir() + "spine-substitute-engine.dll");
  ASSERT_FALSE(carried.empty());
  ASSERT_FALSE(substitute.empty());
  // The same length as the carried library (a library loads with bytes behind its image), so
  // only the content tells them apart.
  ASSERT_LT(substitute.size(), carried.size());
  substitute.resize(carried.size(), '\0');

  int applied = 0, detected = 0, swaps = 0;
  for (int run = 0; run < 8; ++run) {
    SetFileAttributesA(InstalledEngineCopy().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(InstalledEngineCopy().c_str());
    ScriptedUpdater u;
    std::string err;
    // The refresh reads and copies the written file, so it is checked as well.
    ASSERT_TRUE(MakeScriptedUpdater("SpineEngineSwap",
                                    {{ConfigSlot::RefreshInstalledEngine, "yes"}},
                                    "log engine.log\nreturn 0\n", &u, &err))
        << err;
    CreateDirectoryA(u.temp_dir().c_str(), nullptr);
    long result;
    {
      Swapper swapper(u.temp_dir(), substitute);
      Process p;
      ASSERT_TRUE(StartUpdater(u, "", &p));
      result = p.Wait(20000);
      swaps += swapper.swaps();
    }
    EXPECT_FALSE(FileExists(u.dir + "substitute-ran")) << "run " << run;
    EXPECT_TRUE(FilesIn(u.temp_dir(), "pdl*").empty()) << "run " << run;
    if (FileExists(InstalledEngineCopy())) {
      EXPECT_TRUE(WholeFile(InstalledEngineCopy()) == carried)
          << "run " << run << ": another library installed";
    }
    if (result == 0) {
      ++applied;
      EXPECT_NE(u.Log().find("result 0"), std::string::npos) << "run " << run;
    } else {
      ++detected;
      EXPECT_EQ(result, 246) << "run " << run;
      EXPECT_FALSE(FileExists(u.log_path())) << "run " << run << ": an engine was called";
    }
  }
  DeleteFileA(InstalledEngineCopy().c_str());
  // How the races went, for whoever reads the test's output.
  std::printf("swaps %d, applied %d, ended with 246 %d\n", swaps, applied, detected);
}

}  // namespace
