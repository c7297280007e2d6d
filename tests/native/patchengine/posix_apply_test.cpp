// The apply core over the real POSIX file system (what the build tool's native apply uses): a
// patch applied to a directory on disk, run twice, and refused when an expected file differs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/trailer.h"
#include "engine_fixture.h"
#include "patchengine/core/console_messenger.h"
#include "patchengine/core/posix_fs.h"

namespace enginetest {
namespace {

namespace stdfs = std::filesystem;
using velmora::patch::Result;

struct PosixApply : ::testing::Test {
  stdfs::path root;
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-posix-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { stdfs::remove_all(root); }
  void Write(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

const Files kOld = {
    {"bin/", ""}, {"bin/tool", std::string(70000, 'a') + "old"}, {"cfg", "1"}, {"old.txt", "bye"}};
const Files kNew = {{"bin/", ""},
                    {"bin/tool", std::string(70000, 'a') + "new!"},
                    {"cfg", "2"},
                    {"share/", ""},
                    {"share/doc", "hello"}};

TEST_F(PosixApply, AppliesOnDiskAndRunsTwice) {
  PutDiskTree(root / "app", kOld);
  const auto data = Serialise(MakePatch(kOld, kNew, 1500000000));
  std::string exe = "stand-in";
  exe.append(data.begin(), data.end());
  const auto t = velmora::MakeTrailer(8);
  exe.append(t.begin(), t.end());
  Write(root / "patch.exe", exe);
  const std::string line =
      "\"" + (root / "patch.exe").string() + "\" \"" + (root / "app").string() + "\" /t ";
  velmora::fs::PosixFileSystem fs;
  for (int run = 0; run < 2; ++run) {
    std::FILE* log = std::tmpfile();
    velmora::engine::ConsoleMessenger m(log, "", true);
    EXPECT_EQ(velmora::engine::RunEngine(line, m, fs, velmora::fs::PosixSearchPlaces()),
              Result::kOk)
        << run;
    std::fclose(log);
    EXPECT_EQ(ReadDiskTree(root / "app"), kNew) << run;
  }
  struct stat st;
  ASSERT_EQ(::stat((root / "app" / "cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000000);
}

TEST_F(PosixApply, AChangedFileStopsTheApplyWithNothingChanged) {
  Files edited = kOld;
  edited["cfg"] = "9";
  PutDiskTree(root / "app", edited);
  Write(root / "p.vbup", [] {
    const auto d = Serialise(MakePatch(kOld, kNew));
    return std::string(d.begin(), d.end());
  }());
  velmora::fs::PosixFileSystem fs;
  std::FILE* log = std::tmpfile();
  velmora::engine::ConsoleMessenger m(log, "", false);
  EXPECT_EQ(
      velmora::engine::RunEngine(
          "\"" + (root / "p.vbup").string() + "\" \"" + (root / "app").string() + "\"", m, fs, {}),
      Result::kOldFileMismatch);
  std::rewind(log);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, log);
  std::fclose(log);
  EXPECT_NE(std::string(buf, n).find("error: The file cfg is not the version"), std::string::npos)
      << buf;
  EXPECT_EQ(ReadDiskTree(root / "app"), edited);
}

// A name that is there but cannot be looked at as a file (a pipe in its place, or a folder on the
// way that may not be entered) is no missing file: "-IGNOREMISSING" must not leave it out and call
// the update applied.
TEST_F(PosixApply, AnExpectedFileThatCannotBeReadIsNotLeftOutAsMissing) {
  PutDiskTree(root / "app", kOld);
  stdfs::remove(root / "app" / "cfg");
  ASSERT_EQ(::mkfifo((root / "app" / "cfg").c_str(), 0644), 0);
  Write(root / "p.vbup", [] {
    const auto d = Serialise(MakePatch(kOld, kNew));
    return std::string(d.begin(), d.end());
  }());
  velmora::fs::PosixFileSystem fs;
  std::FILE* log = std::tmpfile();
  velmora::engine::ConsoleMessenger m(log, "", false);
  const Result r = velmora::engine::RunEngine(
      "\"" + (root / "p.vbup").string() + "\" \"" + (root / "app").string() + "\" /i", m, fs, {});
  std::rewind(log);
  char buf[1024] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, log);
  std::fclose(log);
  EXPECT_EQ(r, Result::kOldFileMismatch) << buf;
  EXPECT_EQ(std::string(buf, n).find("is missing"), std::string::npos) << buf;
  EXPECT_NE(std::string(buf, n).find("cfg"), std::string::npos) << buf;
  EXPECT_TRUE(ReadDiskTree(root / "app" / "bin") == (Files{{"tool", kOld.at("bin/tool")}}));
}

}  // namespace
}  // namespace enginetest
