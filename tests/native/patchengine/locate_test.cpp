// Recognising the installation before anything changes: a folder that is not the product is never
// updated (whatever the switches say about missing files), a check entry recognises it for an
// update that only adds files, a folder with an interrupted apply of this patch is the system
// however it was found, and a file held open is named instead of "not found".
#include <gtest/gtest.h>

#include <optional>

#include "engine_fixture.h"
#include "patchengine/core/crypto.h"
#include "patchengine/core/engine.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

velmora::fs::Error ignored;

const Files kOld = {
    {"app.exe", "MZ old program, version 1"},
    {"readme.txt", "old readme\n"},
    {"same.txt", "unchanged\n"},
    {"gone.dll", "to be deleted"},
    {"lib/", ""},
    {"lib/util.dll", "old util"},
};

Files NewTree() {
  Files t = kOld;
  t["app.exe"] = "MZ new program, version 2";
  t["readme.txt"] = "new readme\n";
  t.erase("gone.dll");
  t["lib/util.dll"] = "new util";
  t["fresh.txt"] = "added";
  return t;
}

// A folder of someone else's files, such as the Windows folder.
const Files kStranger = {
    {"explorer.exe", "MZ another program"},
    {"win.ini", "[fonts]\n"},
    {"system32/", ""},
    {"system32/kernel32.dll", "MZ kernel"},
};

struct LocateTest : ::testing::Test {
  testfs::MemoryFs fs;
  Recorder rec;
  SearchPlaces places;
  void SetUp() override {
    PutPatchExe(fs, Serialise(MakePatch(kOld, NewTree())));
    PutTree(fs, "/windows", kStranger);
  }
};

// With "-IGNOREMISSING" every expected file may be missing; that must not make any folder the
// system, by name or by any search.
TEST_F(LocateTest, AFolderWithNoneOfTheFilesIsNeverTheSystem) {
  struct Case {
    const char* name;
    std::string dir, switches;
  };
  const Case cases[] = {
      {"named, /i /u", "/windows", "/i /u "},
      {"named, defaults", "/windows", ""},
      {"named, sub-directory search", "/windows", "/i /s "},
      {"current directory", "", "/i "},
      {"PATH search", "", "/i /p "},
      {"drive search", "", "/i /d* "},
  };
  places.current_dir = "/windows";
  places.path_dirs = {"/windows", "/windows/system32"};
  places.fixed_roots = {"/windows"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(fs.tree());
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line(c.dir, c.switches), places), Result::kSystemNotFound);
    EXPECT_EQ(ReadTree(f, "/windows"), kStranger);
    EXPECT_EQ(f.tree(), fs.tree());
    // The message says which files the installation would hold, as Windows names them.
    const std::string errors = r.TextsOf(kMsgError);
    EXPECT_NE(errors.find("app.exe"), std::string::npos) << errors;
    EXPECT_NE(errors.find("lib\\util.dll"), std::string::npos) << errors;
  }
}

// A file the update adds or removes may sit elsewhere with the same content (a shared runtime
// library in the Windows folder): that alone does not make the folder the system while the patch
// has files to change in place; an installation updated before is still recognised by those.
TEST_F(LocateTest, AnAddedOrRemovedFileFoundElsewhereDoesNotMakeAStrangerTheSystem) {
  places.current_dir = "/";
  const testfs::Tree clean = fs.tree();
  const struct {
    const char* name;
    const char* dir;
    const char* switches;
    const char* path;
    std::string content;
  } cases[] = {
      {"an added file, named", "/windows", "/i /u ", "fresh.txt", NewTree().at("fresh.txt")},
      {"an added file, searched", "", "/i /s /u ", "fresh.txt", NewTree().at("fresh.txt")},
      {"a removed file, named", "/windows", "/i /u ", "gone.dll", kOld.at("gone.dll")},
      {"a removed file, searched", "", "/i /s /u ", "gone.dll", kOld.at("gone.dll")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(clean);
    f.PutFile(std::string("/windows/") + c.path, c.content);
    const testfs::Tree before = f.tree();
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line(c.dir, c.switches), places), Result::kSystemNotFound)
        << r.TextsOf(kMsgError);
    EXPECT_EQ(f.tree(), before);
  }
  PutTree(fs, "/app", kOld);
  ASSERT_EQ(Apply(fs, rec, Line("/app", "/i /u "), places), Result::kOk);
  Recorder again;
  EXPECT_EQ(Apply(fs, again, Line("/app", "/i /u "), places), Result::kOk)
      << again.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/app").at("app.exe"), NewTree().at("app.exe"));
}

TEST_F(LocateTest, TheProductIsFoundBesideAStrangerWithTheSameSwitches) {
  PutTree(fs, "/windows/app", kOld);
  places.current_dir = "/windows";
  EXPECT_EQ(Apply(fs, rec, Line("", "/i /s "), places), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/windows/app"), NewTree());
  EXPECT_EQ(fs.At("/windows/explorer.exe").bytes, kStranger.at("explorer.exe"));
  EXPECT_EQ(fs.KindOf("/windows/fresh.txt"), velmora::fs::Kind::kNone);
}

// A named folder that holds some of the product's files but not all in the expected version is
// still the user's choice: the error names the file that differs, and nothing changes.
TEST_F(LocateTest, ANamedFolderWithTheProductPartlyChangedNamesTheFile) {
  Files changed = kOld;
  changed["readme.txt"] = "edited by the user\n";
  PutTree(fs, "/app", changed);
  EXPECT_EQ(Apply(fs, rec, Line("/app", "/i "), places), Result::kOldFileMismatch);
  EXPECT_NE(rec.TextsOf(kMsgError).find("readme.txt"), std::string::npos);
  EXPECT_EQ(ReadTree(fs, "/app"), changed);
}

// An update that only adds files has nothing to change in place: a check entry (an unchanged file
// of the old tree with its size and digest) is what recognises the installation.
TEST_F(LocateTest, ACheckEntryRecognisesTheInstallationForAnAddOnlyUpdate) {
  Files added = kOld;
  added["plugins/"] = "";
  added["plugins/extra.dll"] = "a new plug-in";
  velmora::patch::Patch p = MakePatch(kOld, added);
  velmora::patch::Entry check;
  check.op = velmora::patch::Op::kCheck;
  check.path = "lib/util.dll";
  const std::string& content = kOld.at("lib/util.dll");
  check.old_size = content.size();
  check.old_hash = velmora::crypto::Sha256Of(
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  p.entries.insert(p.entries.begin(), check);
  PutPatchExe(fs, Serialise(p));
  PutTree(fs, "/app", kOld);

  Recorder wrong;
  EXPECT_EQ(Apply(fs, wrong, Line("/windows", "/i "), places), Result::kSystemNotFound);
  EXPECT_EQ(ReadTree(fs, "/windows"), kStranger);
  EXPECT_NE(wrong.TextsOf(kMsgError).find("lib\\util.dll"), std::string::npos);

  EXPECT_EQ(Apply(fs, rec, Line("/app", "/i "), places), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/app"), added);
  // The check counts as no file of its own.
  for (const auto& m : rec.seen)
    if (m.id == kMsgFileCount) {
      EXPECT_EQ(m.number, 1);
    }
}

// An update that changes no file in place is recognised by all of its check files: one of them
// alone (a runtime library that also sits in the Windows folder) is not enough.
TEST_F(LocateTest, AnAddOnlyUpdateNeedsEveryCheckFile) {
  Files added = kOld;
  added["plugins/"] = "";
  added["plugins/extra.dll"] = "a new plug-in";
  velmora::patch::Patch p = MakePatch(kOld, added);
  for (const char* path : {"lib/util.dll", "app.exe"}) {
    velmora::patch::Entry check;
    check.op = velmora::patch::Op::kCheck;
    check.path = path;
    const std::string& content = kOld.at(path);
    check.old_size = content.size();
    check.old_hash = velmora::crypto::Sha256Of(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    p.entries.insert(p.entries.begin(), check);
  }
  PutPatchExe(fs, Serialise(p));
  Files shared = kStranger;
  shared["lib/"] = "";
  shared["lib/util.dll"] = kOld.at("lib/util.dll");
  PutTree(fs, "/windows", shared);
  PutTree(fs, "/app", kOld);
  for (const char* switches : {"", "/i "}) {
    SCOPED_TRACE(switches);
    Recorder r;
    EXPECT_EQ(Apply(fs, r, Line("/windows", switches), places), Result::kSystemNotFound);
    EXPECT_EQ(ReadTree(fs, "/windows"), shared);
  }
  EXPECT_EQ(Apply(fs, rec, Line("/app"), places), Result::kOk) << rec.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/app"), added);
}

// A working folder left waiting for a restart holds the old versions of installed files; a search
// must not take it (or the kept versions) for an installation and update the copies there.
TEST_F(LocateTest, TheEnginesOwnFoldersAreNeverFoundByASearch) {
  for (const char* folder : {".velmora-work/old", ".velmora-work-2/old", ".velmora-undo/0123"}) {
    SCOPED_TRACE(folder);
    testfs::MemoryFs f(fs.tree());
    PutTree(f, std::string("/base/app/") + folder, kOld);
    SearchPlaces search;
    search.current_dir = "/base";
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("", "/s "), search), Result::kSystemNotFound);
    EXPECT_EQ(ReadTree(f, std::string("/base/app/") + folder), kOld);
  }
}

// A crash during the commit leaves files moved aside, so the folder no longer looks like either
// version; its journal of this very patch makes it the system, and recovery runs first.
TEST_F(LocateTest, AJournalOfThisPatchMakesAFolderTheSystemForEverySearch) {
  PutTree(fs, "/base/app", kOld);
  for (int n = 9; n <= 14; ++n) {
    SCOPED_TRACE(n);
    testfs::MemoryFs crashing(fs.tree());
    crashing.changes_left = n;
    Recorder r1;
    Apply(crashing, r1, Line("/base/app"));
    ASSERT_TRUE(crashing.crashed);
    testfs::MemoryFs next(crashing.tree());
    if (next.KindOf("/base/app/.velmora-journal") != velmora::fs::Kind::kFile) continue;
    SearchPlaces search;
    search.current_dir = "/base";
    Recorder r2;
    EXPECT_EQ(Apply(next, r2, Line("", "/s "), search), Result::kOk) << r2.TextsOf(kMsgError);
    EXPECT_EQ(ReadTree(next, "/base/app"), NewTree());
    EXPECT_NE(r2.TextsOf(kMsgInfo).find("interrupted update"), std::string::npos);
  }
}

TEST_F(LocateTest, AFileHeldOpenIsNamedInsteadOfNotFound) {
  struct Case {
    const char* name;
    std::string dir, switches;
  };
  const Case cases[] = {
      {"named", "/app", ""},
      {"named, /i", "/app", "/i "},
      {"sub-directory search", "", "/s "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(fs.tree());
    PutTree(f, "/app", kOld);
    f.At("/app/app.exe").unshared = true;
    SearchPlaces search;
    search.current_dir = "/";
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line(c.dir, c.switches), search), Result::kFileInUse);
    const std::string errors = r.TextsOf(kMsgError);
    EXPECT_NE(errors.find("app.exe"), std::string::npos) << errors;
    EXPECT_NE(errors.find("in use"), std::string::npos) << errors;
    EXPECT_EQ(ReadTree(f, "/app"), kOld);
  }
}

// A versioned file name: lib/util-1.dll became lib/util-2.dll and changed. The patch builds the new
// name from the old one (a source path), verifies the old one like any expected file, and removes
// it by its own delete entry.
struct RenamedTest : ::testing::Test {
  testfs::MemoryFs fs;
  Recorder rec;
  const Files old_tree = {{"app.exe", "MZ program"},
                          {"notes.txt", "version 1"},
                          {"lib/", ""},
                          {"lib/util-1.dll", Util(1)}};
  const Files new_tree = {{"app.exe", "MZ program"},
                          {"notes.txt", "version 2"},
                          {"lib/", ""},
                          {"lib/util-2.dll", Util(2)}};
  static std::string Util(int version) {
    std::string s(20000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = char((i * 7919) >> 3);
    s.replace(100, 1, 1, char('0' + version));
    return s;
  }
  velmora::patch::Patch RenamedPatch() {
    velmora::patch::Patch p = MakePatch(old_tree, new_tree);
    for (auto& e : p.entries) {
      if (e.path != "lib/util-2.dll") continue;
      Files from = {{"x", Util(1)}}, to = {{"x", Util(2)}};
      const velmora::patch::Patch one = MakePatch(from, to);
      e = one.entries.at(0);
      e.path = "lib/util-2.dll";
      e.source = "lib/util-1.dll";
    }
    return p;
  }
  void SetUp() override {
    const velmora::patch::Patch p = RenamedPatch();
    PutPatchExe(fs, Serialise(p));
    PutTree(fs, "/app", old_tree);
  }
};

TEST_F(RenamedTest, TheNewNameIsBuiltFromTheOldOne) {
  const velmora::patch::Patch p = RenamedPatch();
  std::size_t sourced = 0;
  for (const auto& e : p.entries)
    if (!e.source.empty()) {
      ++sourced;
      EXPECT_EQ(e.op, velmora::patch::Op::kPatch);
      EXPECT_LT(e.data.size(), 200u) << "the delta does not use the old name's content";
    }
  ASSERT_EQ(sourced, 1u);
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kOk) << rec.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/app"), new_tree);
  // Run again: already up to date, nothing to do.
  Recorder again;
  EXPECT_EQ(Apply(fs, again, Line("/app")), Result::kOk) << again.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/app"), new_tree);
}

TEST_F(RenamedTest, AMissingOrChangedOldNameChangesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> old_content;
    Result expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, Result::kOldFileMissing},
      {"changed", "another util", Result::kOldFileMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(fs.tree());
    Files tree = old_tree;
    if (c.old_content) {
      tree["lib/util-1.dll"] = *c.old_content;
      f.PutFile("/app/lib/util-1.dll", *c.old_content);
    } else {
      tree.erase("lib/util-1.dll");
      f.RemoveFile("/app/lib/util-1.dll", &ignored);
    }
    // notes.txt is there in its old version, so the folder is recognised.
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), c.expected);
    EXPECT_NE(r.TextsOf(kMsgError).find("lib\\util-1.dll"), std::string::npos)
        << r.TextsOf(kMsgError);
    EXPECT_EQ(ReadTree(f, "/app"), tree);
  }
}

TEST_F(RenamedTest, AFolderWithoutTheOldNamesIsNotTheSystem) {
  PutTree(fs, "/other", {{"app.exe", "MZ program"}});
  EXPECT_EQ(Apply(fs, rec, Line("/other")), Result::kSystemNotFound);
  EXPECT_NE(rec.TextsOf(kMsgError).find("lib\\util-1.dll"), std::string::npos)
      << rec.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/other"), (Files{{"app.exe", "MZ program"}}));
}

}  // namespace
}  // namespace enginetest
