// A full disk, for real: a small tmpfs (mounted in a mount namespace of the test's own, so it goes
// away with the process), filled to many levels before `patchbuild apply` runs on it through the
// POSIX file system. Each ending is the old tree with result 16 or, once the space suffices, the
// new tree with result 0; never a mix, and nothing of the engine's own is left behind. Skipped,
// saying why, where no tmpfs can be mounted (not root, no CAP_SYS_ADMIN).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/trailer.h"
#include "patchbuild/native_apply.h"
#include "tests/native/patchengine/engine_fixture.h"

namespace {

namespace stdfs = std::filesystem;
using enginetest::Files;
using enginetest::PutDiskTree;
using enginetest::ReadDiskTree;
using velmora::patch::Result;

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g());
  return s;
}

// A few hundred KiB to patch, add and replace, and small files around them, so that the space
// staging needs is spread over many files of several sizes.
void MakeTrees(Files* old_tree, Files* new_tree) {
  std::string big = Random(300000, 1);
  (*old_tree)["bin/"] = "";
  (*old_tree)["bin/big.dll"] = big;
  for (int i = 0; i < 5000; ++i) big[std::size_t(i) * 53] ^= 0x5a;
  (*new_tree)["bin/"] = "";
  (*new_tree)["bin/big.dll"] = big;
  (*new_tree)["bin/added.dat"] = Random(150000, 2);
  for (int i = 0; i < 24; ++i) {
    const std::string name = "data/f" + std::to_string(i) + ".txt";
    const std::string body = Random(2000 + 900 * std::size_t(i), 10 + unsigned(i));
    (*old_tree)[name] = body;
    (*new_tree)[name] = i % 3 == 0 ? body : body + Random(3000, 50 + unsigned(i));
  }
  (*old_tree)["data/"] = (*new_tree)["data/"] = "";
  (*old_tree)["plugins/"] = "";
  (*old_tree)["plugins/old.cfg"] = "obsolete";
  (*old_tree)["readme.txt"] = "version 1";
  (*new_tree)["readme.txt"] = "version 2, a little longer";
  (*new_tree)["deep/"] = (*new_tree)["deep/er/"] = "";
  (*new_tree)["deep/er/notes.txt"] = Random(40000, 3);
}

// The paths in which two trees differ (contents are too large to print).
std::string Differences(const Files& a, const Files& b) {
  std::string out;
  for (const auto& [path, bytes] : a) {
    auto it = b.find(path);
    if (it == b.end())
      out += " +" + path;
    else if (it->second != bytes)
      out += " ~" + path;
  }
  for (const auto& [path, bytes] : b)
    if (!a.count(path)) out += " -" + path;
  return out;
}

struct DiskFull : ::testing::Test {
  stdfs::path work, disk;
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace of our own (" << std::strerror(errno)
                   << "); a real full disk needs root with CAP_SYS_ADMIN";
    char tmpl[] = "/tmp/velmora-diskfull-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    work = tmpl;
    disk = work / "disk";
    stdfs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "cannot mount a 2 MiB tmpfs (" << std::strerror(errno) << ")";
  }
  void TearDown() override {
    if (!disk.empty()) umount2(disk.c_str(), MNT_DETACH);
    if (!work.empty()) stdfs::remove_all(work);
  }

  std::uint64_t FreeBytes() {
    struct statvfs s {};
    EXPECT_EQ(statvfs(disk.c_str(), &s), 0);
    return std::uint64_t(s.f_bavail) * s.f_frsize;
  }
  void Write(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << p;
  }
  // Leaves `free_bytes` (rounded to the page) on the disk with a file beside the installation.
  void FillTo(std::uint64_t free_bytes) {
    const std::uint64_t now = FreeBytes();
    if (now > free_bytes) Write(disk / "filler", std::string(now - free_bytes, 'f'));
  }
  Result Apply(const stdfs::path& exe) {
    patchbuild::NativeApplyOptions o;
    o.patch_exe = exe;
    o.target_dir = disk / "app";
    o.quiet = true;
    // The engine's error texts would fill the log once per level.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    const Result r = patchbuild::NativeApply(o).result;
    std::fflush(stderr);
    dup2(saved, 2);
    close(null);
    close(saved);
    return r;
  }
};

TEST_F(DiskFull, EveryFillLevelEndsOldWith16OrNewWith0) {
  Files old_tree, new_tree;
  MakeTrees(&old_tree, &new_tree);
  const auto data = enginetest::Serialise(enginetest::MakePatch(old_tree, new_tree));
  std::string exe = "stand-in";
  exe.append(data.begin(), data.end());
  const auto t = velmora::MakeTrailer(8);
  exe.append(t.begin(), t.end());
  Write(work / "update.exe", exe);

  int full = 0, fitted = 0;
  // From a disk with no room at all to one with room to spare, page by page.
  for (std::uint64_t room = 0; room <= 1000 * 1024; room += 4096) {
    SCOPED_TRACE("free bytes: " + std::to_string(room));
    stdfs::remove_all(disk / "app");
    stdfs::remove(disk / "filler");
    PutDiskTree(disk / "app", old_tree);
    FillTo(room);
    const Result r = Apply(work / "update.exe");
    stdfs::remove(disk / "filler");
    const Files after = ReadDiskTree(disk / "app");
    if (r == Result::kOk) {
      ++fitted;
      EXPECT_EQ(Differences(after, new_tree), "");
    } else {
      ++full;
      EXPECT_EQ(r, Result::kWriteFailed);
      EXPECT_EQ(Differences(after, old_tree), "");
    }
    for (const auto& [path, bytes] : after) {
      EXPECT_EQ(path.find(".velmora"), std::string::npos) << path;
      EXPECT_FALSE(path.ends_with(".vnew") || path.ends_with(".vold") || path.ends_with(".tmp"))
          << path;
    }
    if (HasFailure()) break;
  }
  std::printf("%d fill levels too full (16), %d with room (0)\n", full, fitted);
  // The sweep crossed the line: many levels too small, and the larger ones enough.
  EXPECT_GT(full, 10);
  EXPECT_GT(fitted, 3);
}

}  // namespace
