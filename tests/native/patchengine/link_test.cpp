// Links inside the installation, against the in-memory tree (whose links are followed outside the
// root as a disk follows them): wherever one stands below the target, in an entry's way, beside a
// file, as a store of kept versions, in a journal, or put there while the update runs, nothing
// outside is read or changed, and a target that is itself a link is updated where it really is.
#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"
#include "patchengine/core/engine.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

const Files kOld = {
    {"app.exe", "MZ old program " + std::string(3000, 'p')},
    {"readme.txt", "old readme\n"},
    {"lib/", ""},
    {"lib/util.dll", "old util " + std::string(2000, 'u')},
};

Files NewTree() {
  Files t = kOld;
  t["app.exe"] = "MZ new program " + std::string(3000, 'p') + "!";
  t["readme.txt"] = "new readme\n";
  t["lib/util.dll"] = "new util " + std::string(2000, 'u');
  t["plugins/"] = "";
  t["plugins/p.dll"] = "plugin";
  return t;
}

struct Links : ::testing::Test {
  testfs::MemoryFs fs;
  Recorder rec;
  void SetUp() override {
    PutPatchExe(fs, Serialise(MakePatch(kOld, NewTree())));
    PutTree(fs, "/app", kOld);
    fs.PutDir("/outside");
    fs.PutFile("/outside/keep.txt", "mine");
  }
};

TEST_F(Links, ALinkBelowTheTargetStopsTheUpdateBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::function<void(testfs::MemoryFs&)> plant;
    const char* switches;
    const char* named;  // the path the error names
  } cases[] = {
      {"a sub-folder linked outside",
       [](testfs::MemoryFs& f) {
         f.PutFile("/outside/lib/util.dll", kOld.at("lib/util.dll"));
         f.Erase("/app/lib");
         f.PutLink("/app/lib", "/outside/lib");
       },
       "", "/app/lib"},
      {"a file linked outside",
       [](testfs::MemoryFs& f) {
         f.PutFile("/outside/readme.txt", kOld.at("readme.txt"));
         f.Erase("/app/readme.txt");
         f.PutLink("/app/readme.txt", "/outside/readme.txt");
       },
       "", "/app/readme.txt"},
      {"a new folder's place linked outside",
       [](testfs::MemoryFs& f) { f.PutLink("/app/plugins", "/outside"); }, "", "/app/plugins"},
      {"the journal's new copy linked outside",
       [](testfs::MemoryFs& f) {
         f.PutFile("/outside/victim", "outside");
         f.PutLink("/app/.velmora-journal.tmp", "/outside/victim");
       },
       "", "/app/.velmora-journal.tmp"},
      {"the backup store linked outside",
       [](testfs::MemoryFs& f) { f.PutLink("/app/.velmora-backup", "/outside"); }, "/b",
       "/app/.velmora-backup"},
      {"the store of kept versions linked outside",
       [](testfs::MemoryFs& f) { f.PutLink("/app/.velmora-undo", "/outside"); }, "/u",
       "/app/.velmora-undo"},
  };
  const testfs::Tree clean = fs.tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(clean);
    c.plant(f);
    const testfs::Tree before = f.tree();
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app", c.switches)), Result::kLinkFound) << r.TextsOf(kMsgError);
    EXPECT_EQ(f.tree(), before);  // inside and outside: no journal, no staged copy, the link kept
    EXPECT_NE(r.TextsOf(kMsgError).find(c.named), std::string::npos) << r.TextsOf(kMsgError);
  }
}

// Links with the names that earlier engines gave their staged copies and kept originals, or with
// the name of the working folder, are the user's: the engine neither goes through them nor
// refuses to run because of them (it takes another name for its folder).
TEST_F(Links, LinksWhereTheEngineDoesNotWriteAreLeftAlone) {
  testfs::MemoryFs f(fs.tree());
  f.PutFile("/outside/victim", "outside");
  f.PutLink("/app/app.exe.vnew", "/outside/victim");
  f.PutLink("/app/readme.txt.vold", "/outside/victim");
  f.PutLink("/app/.velmora-work", "/outside");
  Recorder r;
  EXPECT_EQ(Apply(f, r, Line("/app")), Result::kOk) << r.TextsOf(kMsgError);
  EXPECT_EQ(f.At("/outside/victim").bytes, "outside");
  for (const char* l : {"/app/app.exe.vnew", "/app/readme.txt.vold", "/app/.velmora-work"})
    EXPECT_FALSE(f.At(l).link.empty()) << l;
  EXPECT_EQ(f.KindOf("/app/.velmora-work-2"), velmora::fs::Kind::kNone);
}

// A journal names files by path; whoever could write it there may point it through a link.
TEST_F(Links, AJournalThatLeadsThroughALinkIsRefusedAndNothingOutsideChanges) {
  const std::string head =
      "velmora-journal 1\ndigest " + std::string(64, '0') + "\nphase commit\noptions 0 0\n";
  const struct {
    const char* name;
    std::string journal;
  } cases[] = {
      {"an added file to remove", head + "a lnk/victim.txt\nend\n"},
      {"a replaced file to put back", head + "r lnk/victim.txt\nend\n"},
      {"a deleted file to put back", head + "x lnk/victim.txt\nend\n"},
      {"a file replaced at the restart", head + "l lnk/victim.txt\nend\n"},
      {"a made directory to remove", head + "d lnk/empty\nend\n"},
      {"a finished update's originals to remove",
       "velmora-journal 1\ndigest " + std::string(64, '0') +
           "\nphase done\noptions 0 0\nr lnk/victim.txt\nend\n"},
      {"a finished update's originals to keep",
       "velmora-journal 1\ndigest " + std::string(64, '0') +
           "\nphase done\noptions 1 0\nr readme.txt\nend\n"},
  };
  const testfs::Tree clean = fs.tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(clean);
    f.PutFile("/outside/victim.txt", "precious");
    f.PutFile("/outside/victim.txt.vold", "planted");
    f.PutFile("/outside/victim.txt.vnew", "planted");
    f.PutDir("/outside/empty");
    f.PutLink("/app/lnk", "/outside");
    f.PutFile("/app/readme.txt.vold", "kept");
    f.PutLink("/app/.velmora-backup", "/outside");
    f.PutFile("/app/.velmora-journal", c.journal);
    const testfs::Tree before = f.tree();
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), Result::kLinkFound) << r.TextsOf(kMsgError);
    EXPECT_EQ(f.tree(), before);
    Recorder r2;
    EXPECT_NE(RestoreUndo("/app", r2, f), Result::kOk);
    EXPECT_EQ(f.Below("/outside"), testfs::MemoryFs(before).Below("/outside"));
  }
}

TEST_F(Links, AJournalThatIsItselfALinkIsNotFollowed) {
  fs.PutFile("/outside/journal", "velmora-journal 1\ndigest " + std::string(64, '0') +
                                     "\nphase commit\noptions 0 0\na readme.txt\nend\n");
  fs.PutLink("/app/.velmora-journal", "/outside/journal");
  const testfs::Tree before = fs.tree();
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kLinkFound) << rec.TextsOf(kMsgError);
  EXPECT_EQ(fs.tree(), before);
}

// A restore reads the kept originals from the store: a store that is a link is not one.
TEST_F(Links, ARestoreDoesNotTakeFilesFromALinkedStore) {
  fs.PutFile("/outside/store/latest", "0123456789abcdef\n");
  fs.PutFile("/outside/store/0123456789abcdef/.velmora-journal",
             "velmora-journal 1\ndigest " + std::string(64, '0') +
                 "\nphase done\noptions 0 1\nr readme.txt\nend\n");
  fs.PutFile("/outside/store/0123456789abcdef/readme.txt", "someone else's file");
  fs.PutLink("/app/.velmora-undo", "/outside/store");
  const testfs::Tree before = fs.tree();
  EXPECT_NE(RestoreUndo("/app", rec, fs), Result::kOk);
  EXPECT_EQ(fs.tree(), before);
}

// A restore looks at every place it will touch before it moves anything: a link met half-way
// would leave originals taken out of the store beside their files, with no journal to finish.
TEST_F(Links, ARestoreWithALinkOnItsWayChangesNothing) {
  ASSERT_EQ(Apply(fs, rec, Line("/app", "/u")), Result::kOk) << rec.TextsOf(kMsgError);
  std::string store;
  for (const auto& [path, node] : fs.Below("/app/.velmora-undo"))
    if (node.dir && path.size() == 16) store = "/app/.velmora-undo/" + path;
  ASSERT_FALSE(store.empty());
  const struct {
    const char* name;
    std::function<void(testfs::MemoryFs&)> plant;
  } cases[] = {
      {"a kept original that is a link",
       [&](testfs::MemoryFs& f) {
         f.Erase(store + "/readme.txt");
         f.PutLink(store + "/readme.txt", "/outside/keep.txt");
       }},
      {"a restored file's folder that is a link",
       [](testfs::MemoryFs& f) {
         f.PutFile("/outside/lib/util.dll", NewTree().at("lib/util.dll"));
         f.Erase("/app/lib");
         f.PutLink("/app/lib", "/outside/lib");
       }},
      {"the kept version's folder that is a link",
       [&](testfs::MemoryFs& f) {
         testfs::MemoryFs copy(f.tree());
         for (const auto& [path, node] : copy.Below(store))
           if (!node.dir) f.PutFile("/outside/kept/" + path, node.bytes);
         f.Erase(store);
         f.PutLink(store, "/outside/kept");
       }},
  };
  const testfs::Tree applied = fs.tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f(applied);
    c.plant(f);
    const testfs::Tree before = f.tree();
    Recorder r;
    EXPECT_EQ(RestoreUndo("/app", r, f), Result::kLinkFound) << r.TextsOf(kMsgError);
    EXPECT_EQ(f.tree(), before);
  }
}

// Checked when each file is opened, not beforehand: a folder swapped for a link while the update
// runs is not followed by the reads, the writes or the rollback that follow.
TEST_F(Links, ALinkPutInPlaceWhileTheUpdateRunsIsNotFollowed) {
  testfs::MemoryFs* f = &fs;
  rec.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (m.id == kMsgFileBegin && m.text == "lib\\util.dll") {
      f->PutFile("/outside/lib/util.dll", kOld.at("lib/util.dll"));
      f->Erase("/app/lib");
      f->PutLink("/app/lib", "/outside/lib");
    }
    return m.id == kMsgFileCount ? std::string("COMBINE") : std::string();
  };
  const testfs::Tree outside_before = [&] {
    testfs::MemoryFs probe(fs.tree());
    probe.PutFile("/outside/lib/util.dll", kOld.at("lib/util.dll"));
    return probe.Below("/outside");
  }();
  const Result r = Apply(fs, rec, Line("/app"));
  EXPECT_TRUE(r == Result::kLinkFound || r == Result::kRollbackFailed) << int(r);
  EXPECT_EQ(fs.Below("/outside"), outside_before);
  EXPECT_NE(rec.TextsOf(kMsgError).find("/app/lib"), std::string::npos) << rec.TextsOf(kMsgError);
}

// A renamed file is built from its old name: an old name behind a link is not read.
TEST_F(Links, ARenamedFileIsNotBuiltFromALinkedOldName) {
  const Files old_tree = {
      {"notes.txt", "version 1"}, {"lib/", ""}, {"lib/util-1.dll", "util 1 " + kOld.at("app.exe")}};
  Files new_tree = old_tree;
  new_tree.erase("lib/util-1.dll");
  new_tree["notes.txt"] = "version 2";
  new_tree["lib/util-2.dll"] = "util 2 " + kOld.at("app.exe");
  velmora::patch::Patch p = MakePatch(old_tree, new_tree);
  for (auto& e : p.entries) {
    if (e.path != "lib/util-2.dll") continue;
    e = MakePatch({{"x", old_tree.at("lib/util-1.dll")}}, {{"x", new_tree.at("lib/util-2.dll")}})
            .entries.at(0);
    e.path = "lib/util-2.dll";
    e.source = "lib/util-1.dll";
  }
  fs = testfs::MemoryFs();
  PutPatchExe(fs, Serialise(p));
  PutTree(fs, "/app", old_tree);
  fs.PutFile("/outside/util-1.dll", old_tree.at("lib/util-1.dll"));
  fs.Erase("/app/lib/util-1.dll");
  fs.PutLink("/app/lib/util-1.dll", "/outside/util-1.dll");
  const testfs::Tree before = fs.tree();
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kLinkFound) << rec.TextsOf(kMsgError);
  EXPECT_EQ(fs.tree(), before);
  EXPECT_NE(rec.TextsOf(kMsgError).find("/app/lib/util-1.dll"), std::string::npos)
      << rec.TextsOf(kMsgError);
}

TEST_F(Links, ATargetThatIsItselfALinkIsUpdatedWhereItIs) {
  fs = testfs::MemoryFs();
  PutPatchExe(fs, Serialise(MakePatch(kOld, NewTree())));
  PutTree(fs, "/real/app", kOld);
  fs.PutLink("/app", "/real/app");
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kOk) << rec.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/real/app"), NewTree());
  EXPECT_EQ(fs.At("/app").link, "/real/app");
}

// A place is looked at as the installation it may be: what the search or a named folder shows
// through a link is not read to recognise it, and a link that kept it from being recognised is
// what the run ends with.
TEST_F(Links, APlaceLookedAtIsNotReadThroughALink) {
  const Files only_lib = {{"lib/", ""}, {"lib/util.dll", kOld.at("lib/util.dll")}};
  Files new_lib = only_lib;
  new_lib["lib/util.dll"] = NewTree().at("lib/util.dll");
  const struct {
    const char* name;
    velmora::patch::Patch patch;
    const char* line_dir;
    const char* switches;
  } cases[] = {
      {"found by the sub-folder search", MakePatch(kOld, NewTree()), "", "/s"},
      {"named, every expected file behind the link", MakePatch(only_lib, new_lib), "/base/app", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::MemoryFs f;
    PutPatchExe(f, Serialise(c.patch));
    PutTree(f, "/base/app", kOld);
    f.PutFile("/outside/lib/util.dll", kOld.at("lib/util.dll"));
    f.Erase("/base/app/lib");
    f.PutLink("/base/app/lib", "/outside/lib");
    const testfs::Tree before = f.tree();
    SearchPlaces places;
    places.current_dir = "/base";
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line(c.line_dir, c.switches), places), Result::kLinkFound)
        << r.TextsOf(kMsgError);
    EXPECT_EQ(f.tree(), before);
    for (const std::string& node : f.read_nodes) EXPECT_FALSE(node.starts_with("/outside")) << node;
    EXPECT_NE(r.TextsOf(kMsgError).find("/base/app/lib"), std::string::npos)
        << r.TextsOf(kMsgError);
  }
}

// The search looks into real folders only; a copy of the system behind a link is not found.
TEST_F(Links, TheSearchDoesNotDescendIntoLinks) {
  for (const char* at : {"/base/lnk", "/base/deeper/lnk"}) {
    SCOPED_TRACE(at);
    testfs::MemoryFs f;
    PutPatchExe(f, Serialise(MakePatch(kOld, NewTree())));
    PutTree(f, "/elsewhere/app", kOld);
    f.PutDir("/base/deeper");
    f.PutLink(at, "/elsewhere");
    SearchPlaces places;
    places.current_dir = "/base";
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("", "/s"), places), Result::kSystemNotFound);
    EXPECT_EQ(ReadTree(f, "/elsewhere/app"), kOld);
  }
}

}  // namespace
}  // namespace enginetest
