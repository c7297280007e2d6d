// Links inside an installation on a real disk: a symbolic link below the target directory must
// never lead a read, a write, a rollback or the search outside, while a target directory that is
// itself a link (a product kept behind one) is updated as usual.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/trailer.h"
#include "engine_fixture.h"
#include "patchengine/core/console_messenger.h"
#include "patchengine/core/posix_fs.h"

namespace enginetest {
namespace {

namespace stdfs = std::filesystem;
using velmora::patch::Result;

const Files kOld = {
    {"bin/", ""}, {"bin/tool", std::string(3000, 'a') + "old"}, {"cfg", "1"}, {"old.txt", "bye"}};
const Files kNew = {{"bin/", ""},
                    {"bin/tool", std::string(3000, 'a') + "new!"},
                    {"cfg", "2"},
                    {"share/", ""},
                    {"share/doc", "hello"}};

struct PosixLinks : ::testing::Test {
  stdfs::path root;
  std::string log;
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-links-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { stdfs::remove_all(root); }

  static void Write(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void PutPatch(const velmora::patch::Patch& p) {
    const auto data = Serialise(p);
    std::string exe = "stand-in";
    exe.append(data.begin(), data.end());
    const auto t = velmora::MakeTrailer(8);
    exe.append(t.begin(), t.end());
    Write(root / "patch.exe", exe);
  }
  Result Run(const stdfs::path& dir, const std::string& switches = "",
             const velmora::engine::SearchPlaces& places = {}) {
    const std::string line = "\"" + (root / "patch.exe").string() + "\" " +
                             (dir.empty() ? "" : "\"" + dir.string() + "\" ") + switches;
    velmora::fs::PosixFileSystem fs;
    std::FILE* f = std::tmpfile();
    velmora::engine::ConsoleMessenger m(f, "", false);
    const Result r = velmora::engine::RunEngine(line, m, fs, places);
    std::rewind(f);
    char buf[4096];
    log.clear();
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) log.append(buf, n);
    std::fclose(f);
    return r;
  }
};

// Each case builds the installed tree in app/ with one link to a folder (or file) in outside/;
// the update must stop with result 21 before it changes anything, anywhere.
struct LinkCase {
  const char* name;
  std::function<void(const stdfs::path& app, const stdfs::path& outside)> plant;
  velmora::patch::Patch patch;
  const char* switches;
  const char* named;  // what the error message must name
};

TEST_F(PosixLinks, ALinkInsideTheInstallationStopsTheUpdateWithNothingChanged) {
  Files with_lnk = kNew;
  with_lnk["lnk/"] = "";
  with_lnk["lnk/evil.txt"] = "evil";
  const LinkCase cases[] = {
      {"a sub-folder linked outside",
       [](const stdfs::path& app, const stdfs::path& out) {
         stdfs::rename(app / "bin", out / "bin");
         stdfs::create_directory_symlink(out / "bin", app / "bin");
       },
       MakePatch(kOld, kNew), "", "bin"},
      {"a file linked outside",
       [](const stdfs::path& app, const stdfs::path& out) {
         stdfs::rename(app / "cfg", out / "cfg");
         stdfs::create_symlink(out / "cfg", app / "cfg");
       },
       MakePatch(kOld, kNew), "", "cfg"},
      {"an entry that adds lnk/evil.txt through a link",
       [](const stdfs::path& app, const stdfs::path& out) {
         stdfs::create_directory_symlink(out, app / "lnk");
       },
       MakePatch(kOld, with_lnk), "", "lnk"},
      {"the store of kept versions linked outside",
       [](const stdfs::path& app, const stdfs::path& out) {
         stdfs::create_directory_symlink(out, app / ".velmora-undo");
       },
       MakePatch(kOld, kNew), "/u", ".velmora-undo"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    PutDiskTree(root / "app", kOld);
    stdfs::create_directories(root / "outside");
    Write(root / "outside" / "keep.txt", "mine");
    c.plant(root / "app", root / "outside");
    PutPatch(c.patch);
    const Files app_before = ReadDiskTree(root / "app"),
                outside_before = ReadDiskTree(root / "outside");
    EXPECT_EQ(Run(root / "app", c.switches), Result::kLinkFound) << log;
    EXPECT_EQ(ReadDiskTree(root / "outside"), outside_before);
    EXPECT_EQ(ReadDiskTree(root / "app"), app_before);  // no journal, no staged copy, the link kept
    EXPECT_NE(log.find("error: "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("/app/") + c.named), std::string::npos) << log;
  }
}

// A journal is written by whoever can write in the folder. One that names files through a link
// must not make the "rollback" delete or replace anything outside.
TEST_F(PosixLinks, APlantedJournalThroughALinkTouchesNothingOutside) {
  const std::string digest(64, '0');
  const struct {
    const char* name;
    const char* items;
    Files outside;
  } cases[] = {
      {"an added file to remove", "a lnk/victim.txt\n", {{"victim.txt", "precious"}}},
      {"an added file's staged copy to remove",
       "a lnk/victim.txt\n",
       {{"victim.txt", "precious"}, {"victim.txt.vnew", "precious too"}}},
      {"a replaced file to put back",
       "r lnk/victim.txt\n",
       {{"victim.txt", "precious"}, {"victim.txt.vold", "planted"}}},
      {"a deleted file to put back",
       "x lnk/victim.txt\n",
       {{"victim.txt", "precious"}, {"victim.txt.vold", "planted"}}},
      {"a made directory to remove", "d lnk/empty\n", {{"empty/", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root);
    PutDiskTree(root / "app", kOld);
    PutDiskTree(root / "outside", c.outside);
    stdfs::create_directory_symlink(root / "outside", root / "app" / "lnk");
    Write(root / "app" / ".velmora-journal", "velmora-journal 1\ndigest " + digest +
                                                 "\nphase commit\noptions 0 0\n" + c.items +
                                                 "end\n");
    PutPatch(MakePatch(kOld, kNew));
    const Files outside_before = ReadDiskTree(root / "outside");
    const Result r = Run(root / "app");
    EXPECT_TRUE(r == Result::kLinkFound || r == Result::kRollbackFailed) << int(r) << log;
    EXPECT_EQ(ReadDiskTree(root / "outside"), outside_before);
    EXPECT_NE(log.find("/app/lnk"), std::string::npos) << log;
  }
}

// The installation folder itself may be a link: it is resolved once and updated where it is.
TEST_F(PosixLinks, ATargetFolderThatIsALinkIsUpdated) {
  PutDiskTree(root / "real" / "app", kOld);
  stdfs::create_directory_symlink(root / "real" / "app", root / "app");
  PutPatch(MakePatch(kOld, kNew));
  EXPECT_EQ(Run(root / "app"), Result::kOk) << log;
  EXPECT_TRUE(stdfs::is_symlink(root / "app"));
  EXPECT_EQ(ReadDiskTree(root / "real" / "app"), kNew);
}

// A hard link is an ordinary file, not a link to refuse; but the update never writes into an
// existing file, so the other name of a hard-linked file, outside, keeps its content.
TEST_F(PosixLinks, AHardLinkedFileIsUpdatedWithoutWritingThroughIt) {
  for (const char* name : {"cfg", "cfg.vnew"}) {
    SCOPED_TRACE(name);
    stdfs::remove_all(root);
    PutDiskTree(root / "app", kOld);
    Write(root / "outside" / "shared", "1");
    stdfs::remove(root / "app" / name);
    stdfs::create_hard_link(root / "outside" / "shared", root / "app" / name);
    PutPatch(MakePatch(kOld, kNew));
    EXPECT_EQ(Run(root / "app"), Result::kOk) << log;
    Files expect = kNew;
    if (std::string(name) == "cfg.vnew") expect[name] = "1";  // the user's, not the engine's
    EXPECT_EQ(ReadDiskTree(root / "app"), expect);
    EXPECT_EQ(ReadDiskTree(root / "outside"), (Files{{"shared", "1"}}));
  }
}

// The sub-folder search looks into real folders only: a copy of the system reached through a
// link (at the first level and deeper) is not found there, and not changed.
TEST_F(PosixLinks, TheSearchDoesNotDescendIntoLinks) {
  PutPatch(MakePatch(kOld, kNew));
  for (const char* at : {"lnk", "deeper/lnk"}) {
    SCOPED_TRACE(at);
    stdfs::remove_all(root / "base");
    stdfs::remove_all(root / "elsewhere");
    PutDiskTree(root / "elsewhere" / "app", kOld);
    stdfs::create_directories((root / "base" / at).parent_path());
    stdfs::create_directory_symlink(root / "elsewhere", root / "base" / at);
    velmora::engine::SearchPlaces places;
    places.current_dir = (root / "base").string();
    EXPECT_EQ(Run("", "/s", places), Result::kSystemNotFound) << log;
    EXPECT_EQ(ReadDiskTree(root / "elsewhere" / "app"), kOld);
  }
}

}  // namespace
}  // namespace enginetest
