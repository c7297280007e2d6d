// What the engine may touch: only what it created in this run or what its journal names. Files of
// the user's beside the installed ones (even with the names that earlier engines used for their
// staged and moved-aside files) survive a successful, a failed, a stopped and a crashed apply byte
// for byte; a journal written by an earlier engine is still put right; and the old content is read
// and hashed once, a file that changes while the update runs stopping it before it is moved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine_fixture.h"
#include "patchengine/core/journal.h"
#include "patchengine/core/posix_fs.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

std::string Noise(char seed, std::size_t n) {
  return PseudoRandomBytes(seed, n, 7);
}

const Files kOld = {
    {"readme.txt", "old readme\n"},
    {"app.exe", "MZ old " + Noise('a', 20000)},
    {"lib/", ""},
    {"lib/util.dll", "old util " + Noise('u', 9000)},
    {"gone.txt", "to be removed"},
};

Files NewTree() {
  Files t = kOld;
  t["readme.txt"] = "new readme\n";
  t["app.exe"] = "MZ new " + Noise('a', 20000) + "!";
  t["lib/util.dll"] = "new util " + Noise('u', 9000);
  t.erase("gone.txt");
  t["fresh.txt"] = "added";
  return t;
}

// The user's own files, named as earlier engines named their staged copies and kept originals,
// and one that is named like this engine's working folder's contents would be beside a file.
const Files kMine = {
    {"readme.txt.vnew", "my draft of the readme"},
    {"readme.txt.vold", "my copy of the old readme"},
    {"lib/util.dll.vnew", "my own build"},
    {"app.exe.vold", "mine too"},
    {"fresh.txt.vnew", "and this"},
};

Files With(Files t, const Files& more) {
  t.insert(more.begin(), more.end());
  return t;
}

struct UserFiles : ::testing::Test {
  testfs::MemoryFs fs;
  void SetUp() override {
    PutPatchExe(fs, Serialise(MakePatch(kOld, NewTree())));
    PutTree(fs, "/app", With(kOld, kMine));
  }
};

TEST_F(UserFiles, SurviveASuccessfulApply) {
  Recorder r;
  ASSERT_EQ(Apply(fs, r, Line("/app")), Result::kOk) << r.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/app"), With(NewTree(), kMine));
}

TEST_F(UserFiles, SurviveAFailedOrStoppedApply) {
  struct Case {
    const char* what;
    std::function<void(testfs::MemoryFs&)> fault;
    std::optional<std::int32_t> stop_at;  // a null answer to the first message of this id
    Result expect;
  };
  const Case cases[] = {
      {"a move of the commit fails",
       [](auto& f) { f.fail_paths.insert("/app/.velmora-work/old/lib/util.dll"); },
       {},
       Result::kWriteFailed},
      {"a staged file cannot be written",
       [](auto& f) { f.fail_paths.insert("/app/.velmora-work/new/app.exe"); },
       {},
       Result::kWriteFailed},
      {"the disk is full while staging",
       [](auto& f) {
         std::size_t used = 0;
         for (const auto& [p, n] : f.tree()) used += n.bytes.size();
         f.capacity = used + 12000;
       },
       {},
       Result::kWriteFailed},
      {"stopped after the files were staged", [](auto&) {}, kMsgIdle, Result::kStopped},
      {"stopped in the middle of staging", [](auto&) {}, kMsgFileEnd, Result::kStopped},
  };
  for (const Case& c : cases) {
    testfs::MemoryFs f(fs.tree());
    c.fault(f);
    Recorder r;
    int ends = 0;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileEnd) ++ends;
      // Idle polls come everywhere; the one after the last file is staged starts the commit.
      const bool due =
          c.stop_at && m.id == *c.stop_at && (m.id != kMsgIdle ? ends == 1 : ends == 5);
      if (due) return std::nullopt;
      return m.id == kMsgFileCount ? "COMBINE" : "";
    };
    EXPECT_EQ(Apply(f, r, Line("/app")), c.expect) << c.what << ": " << r.TextsOf(kMsgError);
    EXPECT_EQ(ReadTree(f, "/app"), With(kOld, kMine)) << c.what;
  }
}

TEST_F(UserFiles, SurviveACrashAtAnyChangeAndTheRecovery) {
  int total = 0;
  {
    testfs::MemoryFs probe(fs.tree());
    Recorder r;
    ASSERT_EQ(Apply(probe, r, Line("/app")), Result::kOk);
    total = probe.changes;
  }
  for (int n = 0; n < total; ++n) {
    testfs::MemoryFs crashing(fs.tree());
    crashing.changes_left = n;
    Recorder r1;
    Apply(crashing, r1, Line("/app"));
    ASSERT_TRUE(crashing.crashed) << n;
    // The next run puts the directory right (and is stopped right after): old or new, and the
    // user's files as they were.
    testfs::MemoryFs after(crashing.tree());
    Recorder r2;
    r2.script = [](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileCount) return std::nullopt;
      return std::string();
    };
    Apply(after, r2, Line("/app"));
    const Files state = ReadTree(after, "/app");
    EXPECT_TRUE(state == With(kOld, kMine) || state == With(NewTree(), kMine))
        << "crash after " << n << ": " << r2.TextsOf(kMsgError);
    Recorder r3;
    EXPECT_EQ(Apply(after, r3, Line("/app")), Result::kOk) << n << ": " << r3.TextsOf(kMsgError);
    EXPECT_EQ(ReadTree(after, "/app"), With(NewTree(), kMine)) << n;
  }
}

TEST_F(UserFiles, SurviveARestoreOfTheKeptVersion) {
  Recorder r;
  ASSERT_EQ(Apply(fs, r, Line("/app", "-UNDO ")), Result::kOk);
  Recorder back;
  ASSERT_EQ(RestoreUndo("/app", back, fs), Result::kOk) << back.TextsOf(kMsgError);
  EXPECT_EQ(ReadTree(fs, "/app"), With(kOld, kMine));
}

// A directory that an earlier engine left mid-way, with its journal (version 1) and its files
// beside the targets: the next run puts it back (stage, commit) or finishes it (done).
TEST_F(UserFiles, AJournalOfAnEarlierEngineIsStillPutRight) {
  struct Case {
    Phase phase;
    Files tree;  // what the earlier engine left
    Files expect;
  };
  Files staged = kOld;  // every new file built beside its target
  for (const auto& [p, b] : NewTree())
    if (!p.ends_with("/") && (!kOld.count(p) || kOld.at(p) != b)) staged[p + ".vnew"] = b;
  Files committing = kOld;  // app.exe and readme.txt moved, the rest not yet
  committing["app.exe.vold"] = kOld.at("app.exe");
  committing["app.exe"] = NewTree().at("app.exe");
  committing["readme.txt.vold"] = kOld.at("readme.txt");
  committing.erase("readme.txt");
  committing["lib/util.dll.vnew"] = NewTree().at("lib/util.dll");
  committing["fresh.txt"] = "added";
  Files done = NewTree();  // everything in place, originals still beside
  done["app.exe.vold"] = kOld.at("app.exe");
  done["gone.txt.vold"] = kOld.at("gone.txt");
  const Case cases[] = {
      {Phase::kStage, staged, kOld},
      {Phase::kCommit, committing, kOld},
      {Phase::kDone, done, NewTree()},
  };
  for (const Case& c : cases) {
    testfs::MemoryFs f;
    PutPatchExe(f, Serialise(MakePatch(kOld, NewTree())));
    PutTree(f, "/app", c.tree);
    Journal j;
    j.patch_digest = std::string(64, 'c');
    j.phase = c.phase;
    j.items = {{ItemKind::kReplaced, "readme.txt"},
               {ItemKind::kReplaced, "app.exe"},
               {ItemKind::kReplaced, "lib/util.dll"},
               {ItemKind::kDeleted, "gone.txt"},
               {ItemKind::kAdded, "fresh.txt"}};
    const std::string text = FormatJournal(j);
    ASSERT_TRUE(text.starts_with("velmora-journal 1\n")) << text;
    f.PutFile("/app/.velmora-journal", text);
    Recorder r;
    r.script = [](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileCount) return std::nullopt;  // only the recovery, then stop
      return std::string();
    };
    Apply(f, r, Line("/app"));
    EXPECT_EQ(ReadTree(f, "/app"), c.expect) << int(c.phase) << ": " << r.TextsOf(kMsgError);
  }
}

TEST(JournalFormat, NamesTheWorkingFolderAndRefusesAnyOther) {
  Journal j;
  j.patch_digest = std::string(64, 'a');
  j.work = ".velmora-work-2";
  j.items.push_back({ItemKind::kReplaced, "lib/a.dll"});
  const std::string text = FormatJournal(j);
  Journal back;
  std::string what;
  ASSERT_TRUE(ParseJournal(text, &back, &what)) << what;
  EXPECT_EQ(back.work, ".velmora-work-2");
  testfs::MemoryFs f;
  EXPECT_EQ(AsidePath(f, "/app", back, "lib/a.dll"), "/app/.velmora-work-2/old/lib/a.dll");
  EXPECT_EQ(StagedPath(f, "/app", back, "lib/a.dll"), "/app/.velmora-work-2/new/lib/a.dll");
  // The folder is created, emptied and removed: a journal must not name anything else.
  for (const std::string bad : {"..", "lib", ".velmora-work/../..", ".velmora-work-0",
                                ".velmora-undo/0123456789abcdef", "/tmp", ""}) {
    std::string t = text;
    t.replace(t.find("work .velmora-work-2"), 20, "work " + bad);
    EXPECT_FALSE(ParseJournal(t, &back, &what)) << bad;
  }
  // A version 2 journal without the line is not complete.
  std::string t = text;
  t.erase(t.find("work "), 21);
  EXPECT_FALSE(ParseJournal(t, &back, &what));
}

// A file read and hashed while planning is not read and hashed again before it is decoded, when
// the file system is certain it is unchanged; when it cannot be, it is hashed again.
TEST_F(UserFiles, OldContentIsReadOnceForItsHashAndOnceForTheRebuild) {
  for (const bool sure : {true, false}) {
    testfs::MemoryFs f(fs.tree());
    f.readers_sure = sure;
    Recorder r;
    ASSERT_EQ(Apply(f, r, Line("/app")), Result::kOk) << r.TextsOf(kMsgError);
    const std::uint64_t old_size = kOld.at("app.exe").size();
    EXPECT_EQ(f.bytes_read["/app/app.exe"], (sure ? 2 : 3) * old_size) << sure;
    EXPECT_EQ(f.bytes_read["/app/.velmora-work/new/app.exe"], NewTree().at("app.exe").size());
  }
}

// The same for a file far larger than the engine's pieces (hash pieces of 256 KiB, old content
// windows of 1 MiB, the decoder's working piece of 4 MiB) with three bytes changed, as a real
// update of a large program is: the windows must not read the old content again and again, and
// the new content is written once (the writer only appends) and read back once.
TEST_F(UserFiles, ALargeFileIsReadOnceForItsHashOnceForTheRebuildAndOnceBack) {
  const std::string old_big = "MZ" + Noise('L', (5 << 20) + 12345);
  std::string new_big = old_big;
  for (const std::size_t at : {new_big.size() / 4, new_big.size() / 2, new_big.size() * 3 / 4})
    new_big[at] = char(new_big[at] ^ 0x5a);
  for (const bool sure : {true, false}) {
    testfs::MemoryFs f;
    PutPatchExe(f, Serialise(MakePatch({{"big.exe", old_big}}, {{"big.exe", new_big}})));
    PutTree(f, "/app", {{"big.exe", old_big}});
    f.readers_sure = sure;
    Recorder r;
    ASSERT_EQ(Apply(f, r, Line("/app")), Result::kOk) << r.TextsOf(kMsgError);
    EXPECT_EQ(ReadTree(f, "/app"), Files({{"big.exe", new_big}}));
    EXPECT_EQ(f.bytes_read["/app/big.exe"], (sure ? 2 : 3) * old_big.size()) << sure;
    EXPECT_EQ(f.bytes_read["/app/.velmora-work/new/big.exe"], new_big.size()) << sure;
  }
}

// Another program writes an installed file while the update runs: before the file is decoded
// from (the reader sees the change and the hash no longer matches) or after it was staged (the
// commit sees it before the file is moved). Either way nothing changes, the edit included.
TEST_F(UserFiles, AFileChangedWhileTheUpdateRunsStopsIt) {
  for (const std::int32_t when : {kMsgFileCount, kMsgFileEnd}) {
    testfs::MemoryFs f(fs.tree());
    Recorder r;
    int ends = 0;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileEnd) ++ends;
      if (m.id == when && (when != kMsgFileEnd || ends == 5))
        f.At("/app/lib/util.dll").bytes.back() ^= 1;
      return m.id == kMsgFileCount ? "COMBINE" : "";
    };
    EXPECT_EQ(Apply(f, r, Line("/app")), Result::kOldFileMismatch) << when;
    Files expect = With(kOld, kMine);
    expect["lib/util.dll"].back() ^= 1;
    EXPECT_EQ(ReadTree(f, "/app"), expect) << when;
    EXPECT_NE(r.TextsOf(kMsgError).find("lib\\util.dll changed while the update was running"),
              std::string::npos)
        << r.TextsOf(kMsgError);
  }
}

// The same on the disk, where nothing keeps another program from writing: the native reader
// sees the change by the file's size and times, before staging decodes from the file or before
// the commit moves it.
TEST(NativeUserFiles, AFileChangedWhileTheUpdateRunsStopsIt) {
  namespace stdfs = std::filesystem;
  for (const std::int32_t when : {kMsgFileCount, kMsgFileEnd}) {
    char tmpl[] = "/tmp/velmora-changed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const stdfs::path root = tmpl;
    auto write = [](const stdfs::path& p, const std::string& b) {
      stdfs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << b;
    };
    for (const auto& [p, b] : With(kOld, kMine))
      if (!p.ends_with("/")) write(root / "app" / p, b);
    const auto data = Serialise(MakePatch(kOld, NewTree()));
    write(root / "p.vbup", std::string(data.begin(), data.end()));
    velmora::fs::PosixFileSystem pfs;
    Recorder r;
    int ends = 0;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileEnd) ++ends;
      if (m.id == when && (when != kMsgFileEnd || ends == 5))
        std::ofstream(root / "app/lib/util.dll", std::ios::binary | std::ios::app) << "!";
      return m.id == kMsgFileCount ? "COMBINE" : "";
    };
    EXPECT_EQ(
        RunEngine("\"" + (root / "p.vbup").string() + "\" \"" + (root / "app").string() + "\"", r,
                  pfs, {}),
        Result::kOldFileMismatch)
        << when << ": " << r.TextsOf(kMsgError);
    Files expect = With(kOld, kMine);
    expect["lib/util.dll"] += "!";
    Files now;
    for (const auto& e : stdfs::recursive_directory_iterator(root / "app")) {
      const std::string rel = stdfs::relative(e.path(), root / "app").generic_string();
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      now[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ss.str();
    }
    EXPECT_EQ(now, expect) << when;
    stdfs::remove_all(root);
  }
}

}  // namespace
}  // namespace enginetest
