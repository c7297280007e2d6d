// Windows device names in every spelling Windows accepts (blanks before the dot, any case, the
// superscript digits) are refused by the path rule, by the engine (result 9, nothing written) and
// by `patchbuild make` (an error naming the file). A name that only looks like one is allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "patchbuild/cli.h"
#include "patchbuild/make_patch.h"
#include "patchengine/core/patch_format.h"
#include "tests/native/patchbuild/test_support.h"
#include "tests/native/patchengine/engine_fixture.h"
#include "tests/native/untrusted/raw_patch.h"

namespace {

namespace vp = velmora::patch;
using vp::NameText;

struct NameCase {
  const char* name;
  bool device;
};

// Names as the patch carries them (ANSI code page bytes).
const NameCase kAnsiNames[] = {
    {"CON", true},
    {"con", true},
    {"nul .txt", true},
    {"CON .txt", true},
    {"aux  .c", true},
    {"Nul.tar.gz", true},
    {"AUX..txt", true},
    {"PRN", true},
    {"NUL  . .txt", true},
    {"conin$", true},
    {"CONOUT$.log", true},
    {"COM0", true},
    {"com9.bin", true},
    {"LPT0", true},
    {"lpt5 .x", true},
    {"COM\xB9.txt", true},  // COM¹ in code page 1252
    {"LPT\xB2", true},      // LPT²
    {"com\xB3 .dat", true},
    {"console.txt", false},
    {"com10", false},
    {"nul-x", false},
    {"nul-x.txt", false},
    {"NULL", false},
    {"CONIN", false},
    {"CONOUT$$", false},
    {"COM", false},
    {"LPT", false},
    {"COM1x", false},
    {"auxiliary.c", false},
    {"xnul.txt", false},
    {"COM\xB4", false},          // an acute accent, not a superscript
    {"COM\xBC", false},          // one quarter
    {"COM\xB9\xB9", false},      // two characters after COM
    {"COM\xC2\xB9.txt", false},  // in code page 1252 these bytes are two letters, "COMÂ¹"
};

// Names as the build machine sees them (UTF-8).
const NameCase kUtf8Names[] = {
    {"nul .txt", true},          {"COM\xC2\xB9.txt", true},                          // COM¹
    {"LPT\xC2\xB2", true},                                                           // LPT²
    {"lpt\xC2\xB3  .log", true}, {"Con.txt", true},         {"COM\xC2\xBC", false},  // COM¼
    {"COM\xB9", false},  // not UTF-8 for anything
    {"console.txt", false},      {"nul-x", false},
};

TEST(DeviceNames, AnsiTable) {
  for (const auto& c : kAnsiNames) {
    EXPECT_EQ(vp::IsDeviceName(c.name, NameText::kAnsi), c.device) << c.name;
    // A device name is refused as a path of its own and below a directory; any other of these
    // names is a safe path.
    EXPECT_EQ(vp::IsSafeRelativePath(c.name), !c.device) << c.name;
    EXPECT_EQ(vp::IsSafeRelativePath(std::string("dir/") + c.name + "/x"), !c.device) << c.name;
  }
}

TEST(DeviceNames, Utf8Table) {
  for (const auto& c : kUtf8Names) {
    EXPECT_EQ(vp::IsDeviceName(c.name, NameText::kUtf8), c.device) << c.name;
    EXPECT_EQ(vp::PathNamesDevice(std::string("a/b/") + c.name, NameText::kUtf8), c.device)
        << c.name;
  }
  EXPECT_FALSE(vp::PathNamesDevice("console/nul-x/com10", NameText::kUtf8));
}

TEST(DeviceNames, TheWriterRefusesThem) {
  for (const char* name : {"nul .txt", "CON .txt", "sub/aux  .c", "COM\xB9.txt", "LPT\xB2"}) {
    vp::Patch p;
    vp::Entry e;
    e.op = vp::Op::kMkdir;
    e.path = name;
    p.entries.push_back(e);
    std::vector<std::uint8_t> out;
    vp::Error err;
    EXPECT_FALSE(vp::WritePatch(p, {}, &out, &err)) << name;
    EXPECT_EQ(err.code, vp::Result::kUnsafePath) << name;
  }
}

// Patch data that names a device reaches the engine only when made by hand; it must refuse it
// with result 9 before writing anything.
TEST(DeviceNames, TheEngineRefusesThemWithResult9) {
  using namespace enginetest;
  const Files old_tree = {{"keep.txt", "old"}};
  for (const char* name :
       {"nul .txt", "CON .txt", "aux  .c", "sub/COM\xB9.txt", "LPT\xB2", "conout$ .log"}) {
    const auto body = rawpatch::Body({rawpatch::AddEntry(name, "device bytes")});
    testfs::MemoryFs f;
    PutPatchExe(f, rawpatch::Container(body, 1));
    PutTree(f, "/app", old_tree);
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), vp::Result::kUnsafePath) << name;
    EXPECT_EQ(ReadTree(f, "/app"), old_tree) << name;
  }
}

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(DeviceNames, MakeNamesTheFile) {
  struct Case {
    const char* name;  // UTF-8, as on the build machine
    int codepage;
  } cases[] = {
      {"nul .txt", 1252},
      {"CON .txt", 1252},
      {"src/aux  .c", 1252},
      {"COM\xC2\xB9.txt", 1252},
      {"LPT\xC2\xB2", 1252},
      // Code page 437 holds "²" at 0xFD, where the engine's byte rule cannot see it.
      {"com\xC2\xB2.txt", 437},
  };
  for (const auto& c : cases) {
    const fs::path dir = pbtest::ScratchDir("device_make");
    Put(dir / "old/keep.txt", "same");
    Put(dir / "new/keep.txt", "same");
    Put(dir / "new" / c.name, "device");
    patchbuild::MakeOptions o;
    o.old_root = dir / "old";
    o.new_root = dir / "new";
    o.ansi_codepage = c.codepage;
    vp::Patch patch;
    patchbuild::MakeStats stats;
    std::string err;
    EXPECT_FALSE(patchbuild::BuildPatch(o, &patch, &stats, &err)) << c.name;
    EXPECT_NE(err.find(std::string("new/") + c.name + ": the name cannot be used on Windows"),
              std::string::npos)
        << c.name << ": " << err;
  }
}

TEST(DeviceNames, MakeAllowsLookalikes) {
  const fs::path dir = pbtest::ScratchDir("device_lookalike");
  Put(dir / "old/keep.txt", "same");
  Put(dir / "new/keep.txt", "same");
  for (const char* name : {"console.txt", "com10", "nul-x", "COM\xC2\xBC.txt", "auxiliary.c"})
    Put(dir / "new" / name, name);
  patchbuild::MakeOptions o;
  o.old_root = dir / "old";
  o.new_root = dir / "new";
  vp::Patch patch;
  patchbuild::MakeStats stats;
  std::string err;
  ASSERT_TRUE(patchbuild::BuildPatch(o, &patch, &stats, &err)) << err;
  EXPECT_EQ(stats.added, 5);
}

TEST(DeviceNames, TheMakeCommandFailsWithoutOutput) {
  const fs::path dir = pbtest::ScratchDir("device_cli");
  Put(dir / "old/keep.txt", "same");
  Put(dir / "new/keep.txt", "same");
  Put(dir / "new/lib/CON .dll", "device");
  pbtest::WriteAll(dir / "t.exe", pbtest::MakeTemplate());
  pbtest::WriteAll(dir / "c.ini", std::string("[config]\n"));
  std::string err;
  EXPECT_EQ(
      pbtest::RunCommand(patchbuild::RunMake,
                         {"make", "--old", dir / "old", "--new", dir / "new", "--config",
                          dir / "c.ini", "--template", dir / "t.exe", "-q", "-o", dir / "out.exe"},
                         &err),
      1);
  EXPECT_NE(err.find("new/lib/CON .dll: the name cannot be used on Windows"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

}  // namespace
