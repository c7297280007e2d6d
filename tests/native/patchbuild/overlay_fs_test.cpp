// The rehearsal's file system: the engine sees its own changes, the disk sees none.
#include "patchbuild/overlay_fs.h"

#include <gtest/gtest.h>

#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;
using velmora::fs::Kind;
using velmora::fs::Status;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. After a failed read the caller still gets whatever bytes arrived.
std::string Read(OverlayFileSystem& o, const std::string& path) {
  std::vector<std::uint8_t> data;
  velmora::fs::Error err;
  EXPECT_TRUE(o.ReadFile(path, &data, &err)) << err.message;
  return {data.begin(), data.end()};
}

// The names come back in the order List gave them. Nothing sorts them here, so a comparison with a
// fixed vector also checks that order.
std::vector<std::string> Names(OverlayFileSystem& o, const std::string& dir) {
  std::vector<std::string> names;
  velmora::fs::Error err;
  EXPECT_TRUE(o.List(dir, &names, &err)) << err.message;
  return names;
}

TEST(OverlayFileSystem, ChangesAreSeenInsideAndLeaveTheDiskAlone) {
  const auto dir = pbtest::ScratchDir("overlay");
  pbtest::WriteAll(dir / "t/a.txt", std::string("old a"));
  pbtest::WriteAll(dir / "t/sub/b.txt", std::string("old b"));
  const std::string t = (dir / "t").string();
  OverlayFileSystem o;
  velmora::fs::Error err;
  EXPECT_FALSE(o.changed());

  // The three steps of replacing a file: write the new content beside it, move the old file away,
  // move the new one in. In this order each target name is free when its rename comes, so both
  // renames pass false for replace.
  ASSERT_TRUE(o.WriteFile(t + "/a.txt.vnew", Bytes("new a"), &err)) << err.message;
  ASSERT_TRUE(o.Rename(t + "/a.txt", t + "/a.txt.vold", false, &err)) << err.message;
  ASSERT_TRUE(o.Rename(t + "/a.txt.vnew", t + "/a.txt", false, &err)) << err.message;
  EXPECT_EQ(Read(o, t + "/a.txt"), "new a");
  EXPECT_EQ(Read(o, t + "/a.txt.vold"), "old a");
  EXPECT_EQ(o.KindOf(t + "/a.txt.vnew"), Kind::kNone);
  // The listing has to merge both sources: sub is known only from the disk, while the two file
  // names reflect the renames made in memory.
  EXPECT_EQ(Names(o, t), (std::vector<std::string>{"a.txt", "a.txt.vold", "sub"}));

  // A rename onto an existing file needs `replace`; a directory with files cannot be removed.
  EXPECT_FALSE(o.Rename(t + "/a.txt.vold", t + "/a.txt", false, &err));
  EXPECT_EQ(err.status, Status::kExists);
  EXPECT_FALSE(o.RemoveDir(t + "/sub", &err));
  EXPECT_EQ(err.status, Status::kNotEmpty);
  // Once b.txt is removed in the overlay, sub counts as empty and RemoveDir succeeds, although the
  // disk still holds the file.
  ASSERT_TRUE(o.RemoveFile(t + "/sub/b.txt", &err)) << err.message;
  EXPECT_TRUE(Names(o, t + "/sub").empty());
  ASSERT_TRUE(o.RemoveDir(t + "/sub", &err)) << err.message;
  EXPECT_EQ(o.KindOf(t + "/sub"), Kind::kNone);
  // The disk's sub still contains b.txt here, so this catches an overlay that lets the old content
  // show through again.
  ASSERT_TRUE(o.MakeDir(t + "/sub", &err)) << err.message;
  EXPECT_TRUE(Names(o, t + "/sub").empty()) << "a directory made again holds nothing";
  // The parent t/none does not exist, and a write must report that rather than create the
  // directory.
  EXPECT_FALSE(o.WriteFile(t + "/none/c.txt", Bytes("c"), &err));
  EXPECT_EQ(err.status, Status::kNotFound);
  std::uint64_t size = 0;
  ASSERT_TRUE(o.FileSize(t + "/a.txt", &size, &err));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(o.changed());

  // The disk is as it was.
  EXPECT_EQ(pbtest::ReadAll(dir / "t/a.txt"), "old a");
  EXPECT_EQ(pbtest::ReadAll(dir / "t/sub/b.txt"), "old b");
  EXPECT_FALSE(fs::exists(dir / "t/a.txt.vold"));
  EXPECT_FALSE(fs::exists(dir / "t/a.txt.vnew"));
}

}  // namespace
}  // namespace patchbuild
