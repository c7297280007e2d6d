// The apply core against an in-memory tree: a whole multi-file apply and its messages, a stop at
// every message, a crash at every change, the errors that leave the tree untouched, files in use,
// passwords, the search switches, backup and undo.
#include "patchengine/core/engine.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "core/trailer.h"
#include "engine_fixture.h"
#include "patchengine/core/journal.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

std::string Big(char seed, std::size_t n) {
  return PseudoRandomBytes(seed, n);
}

velmora::fs::Error& Ignored() {
  static velmora::fs::Error e;
  return e;
}

std::string Put(std::string s, std::size_t at, char c) {
  return s.replace(at, 1, 1, c);
}

const Files kOld = {
    {"app.exe", "MZ old program " + Big('a', 5000)},
    {"readme.txt", "old readme\n"},
    {"same.txt", "unchanged\n"},
    {"gone.dll", "to be deleted"},
    {"lib/", ""},
    {"lib/util.dll", "old util " + Big('u', 3000)},
    {"obsolete/", ""},
};

Files NewTree() {
  Files t = kOld;
  t["app.exe"] = "MZ new program " + Big('a', 5000) + "extra";
  t["readme.txt"] = "new readme\n";
  t.erase("gone.dll");
  t["lib/util.dll"] = "new util " + Big('u', 3000);
  t["plugins/"] = "";
  t["plugins/p.dll"] = "plugin";
  t["fresh.txt"] = "added";
  t.erase("obsolete/");
  return t;
}

struct EngineTest : ::testing::Test {
  testfs::MemoryFs fs;
  Recorder rec;
  void SetUpPatch(const Files& old_tree, const Files& new_tree, const std::string& pw = "") {
    PutPatchExe(fs, Serialise(MakePatch(old_tree, new_tree), pw));
    PutTree(fs, "/app", old_tree);
  }
  void SetUp() override { SetUpPatch(kOld, NewTree()); }
  // The usual trees plus big.bin, of `size` bytes, with every `stride`th byte changed: a rebuild
  // long enough to report progress and poll as it goes.
  void SetUpBigChangedFile(char seed, std::size_t size, std::size_t stride) {
    Files old_tree = kOld;
    Files new_tree = NewTree();
    const std::string big = Big(seed, size);
    std::string changed = big;
    for (std::size_t i = 0; i < changed.size(); i += stride) changed[i] = char(changed[i] ^ 0x11);
    old_tree["big.bin"] = big;
    new_tree["big.bin"] = changed;
    SetUpPatch(old_tree, new_tree);
  }
  // Nothing of the engine's own is left behind.
  void ExpectClean() {
    for (const auto& [path, node] : fs.Below("/app")) {
      EXPECT_FALSE(path.ends_with(".vnew")) << path;
      EXPECT_FALSE(path.ends_with(".vold")) << path;
      EXPECT_FALSE(path.starts_with(".velmora-work")) << path;
      EXPECT_EQ(path.find(".velmora-journal"), std::string::npos) << path;
    }
  }
};

TEST_F(EngineTest, AppliesAMultiFilePatch) {
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/app"), NewTree());
  ExpectClean();
  const auto ids = rec.Ids();
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], kMsgTitle);
  EXPECT_EQ(rec.seen[0].text, "");  // the code page question comes first, empty
  EXPECT_EQ(ids[1], kMsgTitle);
  // One count, then 7 ... 8 around each of the six file entries.
  ASSERT_EQ(rec.Count(kMsgFileCount), 1u);
  for (const auto& s : rec.seen) {
    if (s.id == kMsgFileCount) {
      EXPECT_EQ(s.number, 6);
    }
  }
  EXPECT_EQ(rec.Count(kMsgFileBegin), 6u);
  EXPECT_EQ(rec.Count(kMsgFileEnd), 6u);
  bool open = false;
  for (auto id : ids) {
    if (id == kMsgFileBegin) {
      EXPECT_FALSE(open);
      open = true;
    }
    if (id == kMsgFileEnd) {
      EXPECT_TRUE(open);
      open = false;
    }
  }
  EXPECT_EQ(rec.Count(kMsgError), 0u);
  EXPECT_EQ(rec.Count(kMsgRestartNeeded), 0u);
}

TEST_F(EngineTest, CombinedProgressRisesThroughEachFile) {
  ASSERT_EQ(Apply(fs, rec, Line("/app")), Result::kOk);
  std::int32_t last = -1;
  int ends_at_full = 0;
  for (const auto& s : rec.seen) {
    if (s.id == kMsgFileBegin) last = -1;
    if (s.id == kMsgFileProgress) {
      EXPECT_GE(s.number, last);
      EXPECT_LE(s.number, 32768);
      last = s.number;
    }
    if (s.id == kMsgFileEnd) ends_at_full += last == 32768;
  }
  EXPECT_EQ(ends_at_full, 6);
}

TEST_F(EngineTest, WithoutCombineEachStepRunsTheFullRange) {
  rec.script = [](const Message& m, std::size_t) -> std::optional<std::string> {
    return m.id == kMsgFileCount ? "" : std::string();
  };
  ASSERT_EQ(Apply(fs, rec, Line("/app")), Result::kOk);
  int full = 0;
  for (const auto& s : rec.seen) full += s.id == kMsgFileProgress && s.number == 32768;
  EXPECT_GT(full, 6);  // several steps of one file each reach the end of the range
}

TEST_F(EngineTest, SecondRunSkipsEverything) {
  ASSERT_EQ(Apply(fs, rec, Line("/app")), Result::kOk);
  const auto after = fs.tree();
  Recorder again;
  const int changes = fs.changes;
  EXPECT_EQ(Apply(fs, again, Line("/app", "-ERRORFILE")), Result::kOk);
  EXPECT_EQ(fs.tree(), after);
  // Only the journal is written and removed.
  EXPECT_LE(fs.changes - changes, 4);
  EXPECT_NE(again.TextsOf(kMsgDetail).find("already up to date"), std::string::npos);
  EXPECT_NE(again.TextsOf(kMsgInfo).find("already up to date"), std::string::npos);
}

TEST_F(EngineTest, TitleTextsOnlyWithMessages) {
  ASSERT_EQ(Apply(fs, rec, Line("/app", "/nom ")), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgTitle), 1u);
  EXPECT_EQ(rec.seen[0].text, "");
}

TEST_F(EngineTest, AStopAtAnyMessageLeavesTheTreeAsItWas) {
  // Count the messages of an undisturbed run first, then stop at each one in turn.
  {
    testfs::MemoryFs probe(fs.tree());
    Recorder r;
    ASSERT_EQ(Apply(probe, r, Line("/app")), Result::kOk);
    ASSERT_GT(r.seen.size(), 10u);
  }
  const Files before = ReadTree(fs, "/app");
  for (std::size_t stop_at = 0;; ++stop_at) {
    testfs::MemoryFs f(fs.tree());
    Recorder r;
    r.script = [&](const Message& m, std::size_t i) -> std::optional<std::string> {
      if (i == stop_at) return std::nullopt;
      return m.id == kMsgFileCount ? "COMBINE" : "";
    };
    const Result res = Apply(f, r, Line("/app"));
    if (r.seen.size() <= stop_at) break;  // the run ended before this message
    const auto ids = r.Ids(false);
    // Once the new version is in place (the summary text) a stop is too late to matter.
    const bool complete = r.TextsOf(kMsgInfo).find("applied") != std::string::npos;
    if (complete) continue;
    EXPECT_EQ(res, Result::kStopped) << "stop at message " << stop_at;
    EXPECT_EQ(ReadTree(f, "/app"), before) << "stop at message " << stop_at;
    EXPECT_EQ(r.seen.size(), stop_at + 1) << "nothing is sent after a null answer";
  }
}

// Rebuilding a large file takes long enough that the user may cancel in the middle of it: the
// engine reports the rebuild's progress and polls as it goes, and a null answer to such a poll
// stops the run with nothing changed.
TEST_F(EngineTest, AStopDuringALargeRebuildLeavesTheTreeAsItWas) {
  SetUpBigChangedFile('L', 2 << 20, 300);
  const Files before = ReadTree(fs, "/app");

  // With COMBINE the rebuild is the middle third of a file's range; its ends are sent anyway, so
  // only values strictly inside show that the rebuild itself is reporting.
  constexpr std::int32_t kThird = 32768 / 3;
  std::string file;
  int inside = 0;
  bool polled_inside = false;
  rec.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (m.id == kMsgFileBegin) file = m.text;
    if (m.id == kMsgFileProgress && file == "big.bin" && m.number > kThird &&
        m.number < 2 * kThird + 1) {
      ++inside;
    }
    if (m.id == kMsgIdle && inside >= 3) {
      polled_inside = true;
      return std::nullopt;
    }
    return m.id == kMsgFileCount ? "COMBINE" : "";
  };
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kStopped);
  EXPECT_TRUE(polled_inside) << inside << " progress reports inside the rebuild";
  EXPECT_EQ(rec.seen.back().id, kMsgIdle) << "nothing is sent after a null answer";
  EXPECT_EQ(ReadTree(fs, "/app"), before);
  ExpectClean();
}

// Each progress report costs the updater a round trip to the window system (under Wine, to the
// wineserver): a report comes only when the bar has moved by a visible step (1/128 of the range),
// or when a step ends, not for every piece of work. A large file with many changed bytes makes the
// decoder call back far more often than that.
TEST_F(EngineTest, ProgressIsReportedInVisibleStepsAndAtEachStepsEnd) {
  SetUpBigChangedFile('P', 4 << 20, 64);
  constexpr std::int32_t kStep = 32768 / 128;
  for (const bool combine : {true, false}) {
    testfs::MemoryFs f(fs.tree());
    Recorder r;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      return m.id == kMsgFileCount && combine ? "COMBINE" : "";
    };
    ASSERT_EQ(Apply(f, r, Line("/app")), Result::kOk) << r.TextsOf(kMsgError);
    std::string file;
    std::int32_t last = -1;
    int reports = 0, step_ends = 0;
    for (const auto& m : r.seen) {
      if (m.id == kMsgFileBegin) {
        file = m.text;
        last = -1;
      }
      if (m.id != kMsgFileProgress || file != "big.bin") continue;
      ++reports;
      const bool step_end =
          combine ? m.number == 32768 / 3 || m.number == 2 * 32768 / 3 || m.number == 32768
                  : m.number == 32768;
      step_ends += step_end;
      if (last >= 0 && !step_end && m.number >= last) {
        EXPECT_GE(m.number - last, kStep) << combine << ": " << last << " then " << m.number;
      }
      last = m.number;
    }
    EXPECT_GE(step_ends, 3) << combine;  // read, build, check: each reaches its end
    EXPECT_GT(reports, step_ends + 10) << combine << ": the rebuild and the hashing report too";
  }
}

// The tree without the engine's backup and undo stores.
Files WithoutStores(Files t) {
  std::erase_if(t, [](const auto& kv) { return kv.first.starts_with(".velmora-"); });
  return t;
}

TEST_F(EngineTest, ACrashAtAnyChangeIsRolledBackOrCompletedByTheNextRun) {
  for (const std::string sw : {"", "-BACKUP ", "-UNDO "}) {
    int total = 0;
    {
      testfs::MemoryFs probe(fs.tree());
      Recorder r;
      ASSERT_EQ(Apply(probe, r, Line("/app", sw)), Result::kOk);
      total = probe.changes;
    }
    const Files before = ReadTree(fs, "/app");
    for (int n = 0; n < total; ++n) {
      testfs::MemoryFs crashing(fs.tree());
      crashing.changes_left = n;
      Recorder r1;
      Apply(crashing, r1, Line("/app", sw));
      ASSERT_TRUE(crashing.crashed) << n;

      // After the "restart" the disk holds what the crash left. A run that is stopped at once
      // after its recovery must leave the old version or the whole new one, nothing in between.
      testfs::MemoryFs after(crashing.tree());
      Recorder r2;
      r2.script = [](const Message& m, std::size_t) -> std::optional<std::string> {
        if (m.id == kMsgFileCount) return std::nullopt;
        return std::string();
      };
      Apply(after, r2, Line("/app", sw));
      const Files state = WithoutStores(ReadTree(after, "/app"));
      EXPECT_TRUE(state == before || state == NewTree()) << sw << "crash after " << n;

      // And the next full run ends with the new version, clean.
      testfs::MemoryFs again(crashing.tree());
      Recorder r3;
      EXPECT_EQ(Apply(again, r3, Line("/app", sw)), Result::kOk)
          << sw << n << ": " << r3.TextsOf(kMsgError);
      EXPECT_EQ(WithoutStores(ReadTree(again, "/app")), NewTree()) << sw << n;
      if (sw == "-UNDO ") {
        // What was kept survives the crash whole: the old version comes back.
        Recorder r4;
        EXPECT_EQ(RestoreUndo("/app", r4, again), Result::kOk) << n << r4.TextsOf(kMsgError);
        Files expect = before;
        expect.erase("obsolete/");
        EXPECT_EQ(ReadTree(again, "/app"), expect) << n;
      }
    }
  }
}

TEST_F(EngineTest, ErrorsLeaveTheTreeUntouched) {
  struct Case {
    const char* what;
    std::function<void(testfs::MemoryFs&)> setup;
    std::string switches;
    Result expect;
  };
  const Case cases[] = {
      {"old file changed", [](auto& f) { f.At("/app/readme.txt").bytes = "edited\n"; }, "",
       Result::kOldFileMismatch},
      {"same size, other content", [](auto& f) { f.At("/app/readme.txt").bytes = "odd readme\n"; },
       "", Result::kOldFileMismatch},
      {"old file missing", [](auto& f) { f.RemoveFile("/app/lib/util.dll", &Ignored()); }, "",
       Result::kOldFileMissing},
      {"added file exists with other content", [](auto& f) { f.PutFile("/app/fresh.txt", "x"); },
       "", Result::kOldFileMismatch},
      {"read-only file", [](auto& f) { f.At("/app/app.exe").read_only = true; }, "",
       Result::kWriteFailed},
      {"disk full",
       [](auto& f) {
         // Room for the journal and a little more, not for the new files.
         std::size_t used = 0;
         for (const auto& [p, n] : f.tree()) used += n.bytes.size();
         f.capacity = used + 2000;
       },
       "", Result::kWriteFailed},
      {"write fails", [](auto& f) { f.fail_paths.insert("/app/.velmora-work/new/app.exe"); }, "",
       Result::kWriteFailed},
      {"move fails", [](auto& f) { f.fail_paths.insert("/app/.velmora-work/old/lib/util.dll"); },
       "", Result::kWriteFailed},
      {"in use with /nod", [](auto& f) { f.At("/app/app.exe").locked = true; }, "/nod ",
       Result::kFileInUse},
      {"in use, /w2 then /nod", [](auto& f) { f.At("/app/app.exe").locked = true; }, "/w2 /nod ",
       Result::kFileInUse},
      {"in use, no restart replacement",
       [](auto& f) {
         f.At("/app/app.exe").locked = true;
         f.restart_supported = false;
       },
       "", Result::kFileInUse},
  };
  for (const Case& c : cases) {
    testfs::MemoryFs f(fs.tree());
    c.setup(f);
    f.fail_paths.clear();
    const Files before = ReadTree(f, "/app");
    c.setup(f);  // again, for the faults that live outside the tree
    Recorder r;
    // The updater shows the error in a box that may stay up for long, and the program may be
    // killed meanwhile: by the time the error is sent, the tree must already be back.
    std::optional<Files> at_error;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgError && !at_error) at_error = ReadTree(f, "/app");
      return m.id == kMsgFileCount ? "COMBINE" : "";
    };
    EXPECT_EQ(Apply(f, r, Line("/app", c.switches)), c.expect) << c.what;
    EXPECT_EQ(ReadTree(f, "/app"), before) << c.what;
    ASSERT_TRUE(at_error.has_value()) << c.what;
    EXPECT_EQ(*at_error, before) << c.what << ": changed while the error was shown";
    EXPECT_EQ(r.Count(kMsgError), 1u) << c.what;
    EXPECT_TRUE(f.restart_moves.empty()) << c.what;
  }
}

TEST_F(EngineTest, IgnoreMissingWarnsAndGoesOn) {
  fs.RemoveFile("/app/lib/util.dll", &Ignored());
  EXPECT_EQ(Apply(fs, rec, Line("/app", "-IGNOREMISSING ")), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgWarning), 1u);
  EXPECT_NE(rec.TextsOf(kMsgWarning).find("lib\\util.dll"), std::string::npos);
  Files expect = NewTree();
  expect.erase("lib/util.dll");
  EXPECT_EQ(ReadTree(fs, "/app"), expect);
}

// The user reads file names the Windows way, whatever separator the patch uses inside; full paths
// from the file system are shown as they are.
TEST_F(EngineTest, MessagesNameFilesWithBackslashes) {
  struct Case {
    const char* what;
    std::function<void(testfs::MemoryFs&)> setup;
    std::string switches;
    bool restore;  // the message comes from the restore that follows an apply
    std::int32_t id;
    std::string expect;
  };
  const auto remove = [](auto& f) { f.RemoveFile("/app/lib/util.dll", &Ignored()); };
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"file begin", none, "", false, kMsgFileBegin, "lib\\util.dll"},
      {"file begin, new directory", none, "", false, kMsgFileBegin, "plugins\\p.dll"},
      {"outcome with /e", none, "/e ", false, kMsgDetail, "Updated lib\\util.dll."},
      {"up to date with /e",
       [](auto& f) { f.At("/app/lib/util.dll").bytes = NewTree().at("lib/util.dll"); }, "/e ",
       false, kMsgDetail, "lib\\util.dll is already up to date."},
      {"left out with /i", remove, "/i ", false, kMsgWarning,
       "The file lib\\util.dll is missing and was left out."},
      {"missing", remove, "", false, kMsgError, "The file lib\\util.dll is missing in /app."},
      {"changed", [](auto& f) { f.At("/app/lib/util.dll").bytes = "other"; }, "", false, kMsgError,
       "The file lib\\util.dll is not the version"},
      {"write fails", [](auto& f) { f.fail_paths.insert("/app/.velmora-work/new/lib/util.dll"); },
       "", false, kMsgError, "The new lib\\util.dll cannot be written: "},
      {"in use with /nod", [](auto& f) { f.At("/app/lib/util.dll").locked = true; }, "/nod ", false,
       kMsgError, "The file lib\\util.dll is in use"},
      {"restart-replaced file at restore", [](auto& f) { f.At("/app/lib/util.dll").locked = true; },
       "-UNDO ", true, kMsgWarning, "The file lib\\util.dll was replaced at a restart"},
  };
  for (const Case& c : cases) {
    testfs::MemoryFs f(fs.tree());
    c.setup(f);
    Recorder r;
    Apply(f, r, Line("/app", c.switches));
    Recorder restore;
    if (c.restore) {
      f.At("/app/lib/util.dll").locked = false;
      RestoreUndo("/app", restore, f);
    }
    const std::string texts = (c.restore ? restore : r).TextsOf(c.id);
    EXPECT_NE(texts.find(c.expect), std::string::npos) << c.what << ": " << texts;
    // A relative name with a forward slash only inside a full path ("/app/lib/util.dll...",
    // "/app/.velmora-work/new/lib/util.dll...").
    for (std::size_t at = texts.find("lib/"); at != std::string::npos;
         at = texts.find("lib/", at + 1))
      EXPECT_TRUE(at >= 5 && texts[at - 1] == '/' && texts.rfind("/app/", at) != std::string::npos)
          << c.what << ": " << texts;
  }
}

// Running out of memory (or any other exception) at any point of a run ends it like any other
// failure: nothing escapes to the caller, the tree is put back from the journal, one error says so.
TEST_F(EngineTest, AnExceptionDuringTheRunIsUndoneAndReported) {
  struct Case {
    const char* what;
    std::int32_t id;  // the message whose delivery throws ...
    int nth;  // ... the nth time it is sent (1-based), counting from the last id 8 if after_staging
    bool after_staging;
    bool bad_alloc;
  };
  const Case cases[] = {
      {"first file begins", kMsgFileBegin, 1, false, true},
      {"third file staged", kMsgFileEnd, 3, false, true},
      {"fifth progress report", kMsgFileProgress, 5, false, true},
      {"last file staged", kMsgFileEnd, 6, false, true},
      {"first move of the commit", kMsgIdle, 1, true, true},
      {"fourth move of the commit", kMsgIdle, 4, true, true},
      {"another exception, mid-staging", kMsgFileEnd, 2, false, false},
      {"another exception, mid-commit", kMsgIdle, 3, true, false},
  };
  for (const Case& c : cases) {
    testfs::MemoryFs f(fs.tree());
    const Files before = ReadTree(f, "/app");
    Recorder r;
    int seen = 0, ends = 0;
    bool thrown = false;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileEnd) ++ends;
      const bool counting = !c.after_staging || ends == 6;
      if (!thrown && counting && m.id == c.id && ++seen == c.nth) {
        thrown = true;
        if (c.bad_alloc) throw std::bad_alloc();
        throw std::runtime_error("unexpected");
      }
      return m.id == kMsgFileCount ? "COMBINE" : "";
    };
    Result result = Result::kOk;
    EXPECT_NO_THROW(result = Apply(f, r, Line("/app"))) << c.what;
    ASSERT_TRUE(thrown) << c.what;
    EXPECT_EQ(result, Result::kInternal) << c.what;
    EXPECT_EQ(ReadTree(f, "/app"), before) << c.what;
    EXPECT_EQ(r.Count(kMsgError), 1u) << c.what;
    EXPECT_EQ(r.seen.back().id, kMsgError) << c.what;
    if (c.bad_alloc) {
      EXPECT_NE(r.TextsOf(kMsgError).find("not enough memory"), std::string::npos) << c.what;
    }
    // And the next run applies the update as if nothing had happened.
    Recorder again;
    EXPECT_EQ(Apply(f, again, Line("/app")), Result::kOk) << c.what;
    EXPECT_EQ(ReadTree(f, "/app"), NewTree()) << c.what;
  }
}

// Once the new version is in place, an exception in the closing work loses nothing: the run
// finishes it from the journal and reports success with a warning.
TEST_F(EngineTest, AnExceptionInTheClosingWorkKeepsTheNewVersion) {
  bool thrown = false;
  rec.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (!thrown && m.id == kMsgDetail && m.text.starts_with("Updated")) {
      thrown = true;
      throw std::bad_alloc();
    }
    return m.id == kMsgFileCount ? "COMBINE" : "";
  };
  Result result = Result::kInternal;
  EXPECT_NO_THROW(result = Apply(fs, rec, Line("/app", "/e ")));
  ASSERT_TRUE(thrown);
  EXPECT_EQ(result, Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/app"), NewTree());
  ExpectClean();
  EXPECT_EQ(rec.Count(kMsgError), 0u);
  EXPECT_NE(rec.TextsOf(kMsgWarning).find("not enough memory"), std::string::npos);
}

TEST_F(EngineTest, ReadOnlyFileIsReplacedWithR) {
  fs.At("/app/app.exe").read_only = true;
  EXPECT_EQ(Apply(fs, rec, Line("/app", "/r ")), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/app"), NewTree());
}

TEST_F(EngineTest, FileInUseIsReplacedAtRestart) {
  for (const std::string sw : {"", "/w2 ", "/nod /w2 "}) {
    testfs::MemoryFs f(fs.tree());
    f.At("/app/app.exe").locked = true;
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app", sw)), sw.empty() ? Result::kOk : Result::kRestartNeeded)
        << sw;
    // The file first, then the working folder that is empty once it has moved out.
    const std::vector<std::pair<std::string, std::string>> moves = {
        {"/app/.velmora-work/new/app.exe", "/app/app.exe"},
        {"", "/app/.velmora-work/new"},
        {"", "/app/.velmora-work"}};
    EXPECT_EQ(f.restart_moves, moves) << sw;
    // The waiting new content is the new version; the rest is already in place.
    EXPECT_EQ(f.At("/app/.velmora-work/new/app.exe").bytes, NewTree().at("app.exe"));
    EXPECT_EQ(f.KindOf("/app/.velmora-work/old"), velmora::fs::Kind::kNone);
    EXPECT_EQ(f.At("/app/readme.txt").bytes, "new readme\n");
    EXPECT_EQ(r.Count(kMsgRestartNeeded), 1u);
    EXPECT_EQ(r.seen.back().id, kMsgRestartNeeded);
    EXPECT_EQ(r.seen.back().text, "");
    EXPECT_TRUE(f.KindOf("/app/.velmora-journal") == velmora::fs::Kind::kNone);
  }
}

TEST_F(EngineTest, LockedFileToDeleteIsDeletedAtRestart) {
  fs.At("/app/gone.dll").locked = true;
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kOk);
  ASSERT_EQ(fs.restart_moves.size(), 3u);
  EXPECT_EQ(fs.restart_moves[0].first, "");
  EXPECT_EQ(fs.restart_moves[0].second, "/app/gone.dll");
}

// What the system does at the restart with the moves it was given: in order, each one that finds
// its source (and its destination's folder) carried out, the others skipped.
void CarryOutRestartMoves(testfs::MemoryFs& f) {
  for (auto& [path, node] : f.tree()) f.At(path).locked = false;
  for (const auto& [from, to] : f.restart_moves) {
    velmora::fs::Error ignored;
    if (from.empty()) {
      if (f.KindOf(to) == velmora::fs::Kind::kDir)
        f.RemoveDir(to, &ignored);
      else
        f.RemoveFile(to, &ignored);
    } else {
      f.Rename(from, to, true, &ignored);
    }
  }
}

// Two files in use, one to replace and one to delete: whichever registration fails, the tree
// after the restart is a whole version, the old one or the new one with the undeletable file.
TEST_F(EngineTest, AFailedRestartRegistrationLeavesAWholeVersionAfterTheRestart) {
  struct Case {
    const char* refused;
    Result expect;
    bool updated;
  };
  for (const Case& c : {Case{"/app/lib/util.dll", Result::kFileInUse, false},
                        Case{"/app/gone.dll", Result::kOk, true}, Case{"", Result::kOk, true}}) {
    testfs::MemoryFs f(fs.tree());
    f.At("/app/gone.dll").locked = true;
    f.At("/app/lib/util.dll").locked = true;
    f.restart_fail_paths.insert(c.refused);
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), c.expect) << c.refused;
    CarryOutRestartMoves(f);
    Files expect = c.updated ? NewTree() : kOld;
    if (c.updated && *c.refused) expect["gone.dll"] = kOld.at("gone.dll");
    EXPECT_EQ(ReadTree(f, "/app"), expect) << c.refused;
    if (c.updated && *c.refused) {
      EXPECT_NE(r.TextsOf(kMsgWarning).find("gone.dll"), std::string::npos);
      EXPECT_EQ(r.TextsOf(kMsgDetail).find("Removed gone.dll"), std::string::npos);
    }
  }
}

TEST_F(EngineTest, PasswordIsAskedUpToFiveTimes) {
  fs = testfs::MemoryFs();
  SetUpPatch(kOld, NewTree(), "open sesame");
  int asked = 0;
  rec.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (m.id == kMsgPassword) return ++asked < 3 ? "wrong" : "open sesame";
    return m.id == kMsgFileCount ? "COMBINE" : "";
  };
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgPassword), 3u);
  EXPECT_EQ(rec.Count(kMsgBadPassword), 2u);
  EXPECT_EQ(ReadTree(fs, "/app"), NewTree());
  for (const auto& s : rec.seen) EXPECT_EQ(s.text.find("open sesame"), std::string::npos);
}

TEST_F(EngineTest, FiveWrongPasswordsEndTheRun) {
  fs = testfs::MemoryFs();
  SetUpPatch(kOld, NewTree(), "right");
  rec.password = "wrong";
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kWrongPassword);
  EXPECT_EQ(rec.Count(kMsgPassword), 5u);
  EXPECT_EQ(rec.Count(kMsgBadPassword), 4u);
  EXPECT_EQ(rec.Count(kMsgError), 1u);
  EXPECT_EQ(ReadTree(fs, "/app"), kOld);
}

TEST_F(EngineTest, EmptyPasswordAnswerStopsWithoutAskingAgain) {
  // The password dialog's Cancel hands back an empty text; asking four more times would make the
  // user cancel five times before the update stops.
  fs = testfs::MemoryFs();
  SetUpPatch(kOld, NewTree(), "right");
  rec.password = "";
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kStopped);
  EXPECT_EQ(rec.Count(kMsgPassword), 1u);
  EXPECT_EQ(rec.Count(kMsgBadPassword), 0u);
  EXPECT_EQ(ReadTree(fs, "/app"), kOld);
}

TEST_F(EngineTest, BadPatchDataIsRefused) {
  const auto good = fs.At("/pkg/patch.exe").bytes;
  const std::size_t at = std::string("MZ stand-in executable").size();
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
    Result expect;
  };
  const Case cases[] = {
      {"no trailer", [](std::string s) { return s.substr(0, s.size() - 8); }, Result::kNoTrailer},
      {"trailer offset beyond", [](std::string s) { return Put(s, s.size() - 5, 0x7f); },
       Result::kNoTrailer},
      {"data cut short",
       [&](std::string s) {
         s.erase(at + 100, 50);
         return s;
       },
       Result::kTruncated},
      {"byte flipped", [&](std::string s) { return Put(s, at + 200, char(s[at + 200] ^ 1)); },
       Result::kCorrupt},
      {"other version", [&](std::string s) { return Put(s, at + 4, 9); },
       Result::kUnsupportedVersion},
      {"empty file", [](std::string) { return std::string(); }, Result::kNoTrailer},
  };
  for (const Case& c : cases) {
    testfs::MemoryFs f(fs.tree());
    f.At("/pkg/patch.exe").bytes = c.damage(good);
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), c.expect) << c.what;
    EXPECT_EQ(ReadTree(f, "/app"), kOld) << c.what;
    EXPECT_EQ(r.Count(kMsgError), 1u) << c.what;
  }
}

TEST_F(EngineTest, EntriesThatEscapeAreRefused) {
  // Written with a harmless name of the same length, then renamed in the bytes and resealed.
  Files old_tree = {{"xx/evil", "old"}, {"xx/", ""}};
  Files new_tree = {{"xx/evil", "new"}, {"xx/", ""}};
  auto data = Serialise(MakePatch(old_tree, new_tree));
  for (const std::string bad : {"../evil", "/x/evil", "C:/evil", "..\\evil"}) {
    auto d = data;
    std::string s(d.begin(), d.end());
    const std::size_t p = s.find("xx/evil");
    ASSERT_NE(p, std::string::npos);
    std::copy(bad.begin(), bad.end(), d.begin() + p);
    const auto digest = velmora::crypto::Sha256Of(std::span(d).first(d.size() - 32));
    std::copy(digest.begin(), digest.end(), d.end() - 32);
    testfs::MemoryFs f;
    PutPatchExe(f, d);
    PutTree(f, "/app", old_tree);
    f.PutFile("/x/evil", "old");
    f.PutFile("/evil", "old");
    Recorder r;
    EXPECT_EQ(Apply(f, r, Line("/app")), Result::kUnsafePath) << bad;
    EXPECT_EQ(f.At("/x/evil").bytes, "old");
    EXPECT_EQ(f.At("/evil").bytes, "old");
  }
}

TEST_F(EngineTest, ReservedNamesAreRefused) {
  Files new_tree = kOld;
  new_tree["x.vold"] = "sneaky";
  testfs::MemoryFs f;
  PutPatchExe(f, Serialise(MakePatch(kOld, new_tree)));
  PutTree(f, "/app", kOld);
  Recorder r;
  EXPECT_EQ(Apply(f, r, Line("/app")), Result::kUnsafePath);
  EXPECT_EQ(ReadTree(f, "/app"), kOld);
}

TEST_F(EngineTest, InterruptedRunIsReportedAndUndone) {
  testfs::MemoryFs crashing(fs.tree());
  crashing.changes_left = 12;  // inside the commit of the files
  Recorder r1;
  Apply(crashing, r1, Line("/app"));
  ASSERT_TRUE(crashing.crashed);
  testfs::MemoryFs next(crashing.tree());
  ASSERT_EQ(next.KindOf("/app/.velmora-journal"), velmora::fs::Kind::kFile);
  EXPECT_EQ(Apply(next, rec, Line("/app")), Result::kOk);
  EXPECT_NE(rec.TextsOf(kMsgInfo).find("interrupted update"), std::string::npos);
  EXPECT_EQ(ReadTree(next, "/app"), NewTree());
}

TEST_F(EngineTest, DamagedJournalStopsTheRun) {
  fs.PutFile("/app/.velmora-journal", "velmora-journal 1\ndigest 00\n");
  EXPECT_EQ(Apply(fs, rec, Line("/app")), Result::kRollbackFailed);
  Files expect = kOld;
  expect[".velmora-journal"] = "velmora-journal 1\ndigest 00\n";
  EXPECT_EQ(ReadTree(fs, "/app"), expect);
}

TEST(Journal, RefusesPathsOutsideTheTarget) {
  Journal j;
  j.patch_digest = std::string(64, 'a');
  j.items.push_back({ItemKind::kAdded, "ok.txt"});
  const std::string text = FormatJournal(j);
  Journal back;
  std::string what;
  ASSERT_TRUE(ParseJournal(text, &back, &what)) << what;
  EXPECT_EQ(back.items.size(), 1u);
  for (const std::string bad : {"../../etc/passwd", "/etc/passwd", "a/../../b"}) {
    std::string t = text;
    t.replace(t.find("ok.txt"), 6, bad);
    EXPECT_FALSE(ParseJournal(t, &back, &what)) << bad;
  }
  EXPECT_FALSE(ParseJournal(text.substr(0, text.size() - 4), &back, &what));
}

TEST_F(EngineTest, BackupKeepsTheOriginals) {
  ASSERT_EQ(Apply(fs, rec, Line("/app", "-BACKUP ")), Result::kOk);
  const Files t = ReadTree(fs, "/app");
  std::string store;
  for (const auto& [p, b] : t)
    if (p.starts_with(".velmora-backup/") && p.ends_with("/readme.txt")) store = p;
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(t.at(store), "old readme\n");
  const std::string base = store.substr(0, store.size() - std::string("readme.txt").size());
  EXPECT_EQ(t.at(base + "gone.dll"), "to be deleted");
  EXPECT_EQ(t.at(base + "lib/util.dll"), kOld.at("lib/util.dll"));
  EXPECT_EQ(t.count(base + "same.txt"), 0u);
  ExpectClean();
}

TEST_F(EngineTest, UndoRestoresThePreviousVersion) {
  ASSERT_EQ(Apply(fs, rec, Line("/app", "-UNDO ")), Result::kOk);
  Files with_store = ReadTree(fs, "/app");
  EXPECT_TRUE(with_store.count(".velmora-undo/latest"));
  Recorder r;
  EXPECT_EQ(RestoreUndo("/app", r, fs), Result::kOk) << r.TextsOf(kMsgError);
  Files expect = kOld;
  expect.erase("obsolete/");  // an emptied directory that was removed is not made again
  EXPECT_EQ(ReadTree(fs, "/app"), expect);
  Recorder r2;
  EXPECT_EQ(RestoreUndo("/app", r2, fs), Result::kSystemNotFound);
}

TEST_F(EngineTest, AnExceptionDuringARestoreIsReportedAndTheNextRestoreFinishesIt) {
  // A file replaced at a restart makes the restore warn; the others are restored around it.
  fs.At("/app/lib/util.dll").locked = true;
  ASSERT_EQ(Apply(fs, rec, Line("/app", "-UNDO ")), Result::kOk);
  fs.At("/app/lib/util.dll").locked = false;
  Recorder r;
  bool thrown = false;
  r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (!thrown && m.id == kMsgWarning) {
      thrown = true;
      throw std::bad_alloc();
    }
    return std::string();
  };
  Result result = Result::kOk;
  EXPECT_NO_THROW(result = RestoreUndo("/app", r, fs));
  ASSERT_TRUE(thrown);
  EXPECT_EQ(result, Result::kInternal);
  EXPECT_EQ(r.Count(kMsgError), 1u);
  EXPECT_NE(r.TextsOf(kMsgError).find("not enough memory"), std::string::npos);
  Recorder r2;
  EXPECT_EQ(RestoreUndo("/app", r2, fs), Result::kOk) << r2.TextsOf(kMsgError);
  // lib/util.dll waits for the restart; everything else is the old version again.
  const Files t = ReadTree(fs, "/app");
  for (const char* name : {"app.exe", "readme.txt", "gone.dll", "same.txt"})
    EXPECT_EQ(t.count(name) ? t.at(name) : "(missing)", kOld.at(name)) << name;
  EXPECT_EQ(t.count("fresh.txt"), 0u);
  EXPECT_EQ(t.count(".velmora-journal"), 0u);
}

TEST_F(EngineTest, ARestoreCutOffAtAnyChangeIsFinishedByTheNextRestore) {
  ASSERT_EQ(Apply(fs, rec, Line("/app", "-UNDO ")), Result::kOk);
  Files expect = kOld;
  expect.erase("obsolete/");
  int total = 0;
  {
    testfs::MemoryFs probe(fs.tree());
    Recorder r;
    ASSERT_EQ(RestoreUndo("/app", r, probe), Result::kOk);
    total = probe.changes;
  }
  for (int n = 0; n < total; ++n) {
    testfs::MemoryFs crashing(fs.tree());
    crashing.changes_left = n;
    Recorder r1;
    RestoreUndo("/app", r1, crashing);
    testfs::MemoryFs next(crashing.tree());
    Recorder r2;
    const Result res = RestoreUndo("/app", r2, next);
    EXPECT_TRUE(res == Result::kOk || res == Result::kSystemNotFound) << n;
    EXPECT_EQ(ReadTree(next, "/app"), expect) << n << ": " << r2.TextsOf(kMsgError);
  }
}

TEST_F(EngineTest, TimeZoneCheckSetsTheRecordedTime) {
  for (bool check : {true, false}) {
    testfs::MemoryFs f;
    PutPatchExe(f, Serialise(MakePatch(kOld, NewTree(), 1600000000)));
    PutTree(f, "/app", kOld);
    Recorder r;
    ASSERT_EQ(Apply(f, r, Line("/app", check ? "/t " : "/not ")), Result::kOk);
    EXPECT_EQ(f.At("/app/readme.txt").mtime == 1600000000, check);
    EXPECT_EQ(f.At("/app/same.txt").mtime, 0);
  }
}

TEST_F(EngineTest, ErrorFileSwitchAddsDetailTexts) {
  ASSERT_EQ(Apply(fs, rec, Line("/app", "/noe ")), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgDetail), 0u);
  testfs::MemoryFs f;
  PutPatchExe(f, Serialise(MakePatch(kOld, NewTree())));
  PutTree(f, "/app", kOld);
  Recorder r;
  ASSERT_EQ(Apply(f, r, Line("/app", "/e ")), Result::kOk);
  const std::string d = r.TextsOf(kMsgDetail);
  EXPECT_NE(d.find("Updated app.exe"), std::string::npos) << d;
  EXPECT_NE(d.find("Removed gone.dll"), std::string::npos) << d;
  EXPECT_NE(d.find("Added fresh.txt"), std::string::npos) << d;
}

// ---------------------------------------------------------------- locating

struct SearchTest : EngineTest {
  SearchPlaces places;
  void SetUp() override {
    PutPatchExe(fs, Serialise(MakePatch(kOld, NewTree())));
    fs.PutDir("/home");
  }
};

TEST_F(SearchTest, SubdirSearchFindsTheSystemBelowTheGivenDirectory) {
  PutTree(fs, "/home/decoy", {{"app.exe", "other"}});
  PutTree(fs, "/home/a/b/app", kOld);
  EXPECT_EQ(Apply(fs, rec, Line("/home", "-SUBDIRSEARCH ")), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/home/a/b/app"), NewTree());
  EXPECT_NE(rec.TextsOf(kMsgInfo).find("/home/a/b/app"), std::string::npos);
}

TEST_F(SearchTest, WithoutSearchAGivenDirectoryWithoutTheFilesIsNotTheSystem) {
  PutTree(fs, "/home/a/app", kOld);
  EXPECT_EQ(Apply(fs, rec, Line("/home")), Result::kSystemNotFound);
  EXPECT_EQ(ReadTree(fs, "/home/a/app"), kOld);
}

TEST_F(SearchTest, WithoutADirectoryThePatchFilesOwnDirectoryIsTried) {
  PutTree(fs, "/pkg", kOld);  // the updater was put into the installed system
  EXPECT_EQ(Apply(fs, rec, "/z /noa \"/pkg/patch.exe\" ", places), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/pkg").at("readme.txt"), "new readme\n");
}

TEST_F(SearchTest, WithoutADirectoryTheCurrentDirectoryIsTried) {
  PutTree(fs, "/work", kOld);
  places.current_dir = "/work";
  EXPECT_EQ(Apply(fs, rec, "/z /noa \"/pkg/patch.exe\" ", places), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/work"), NewTree());
}

TEST_F(SearchTest, PathSearchFindsTheSystemOnThePath) {
  PutTree(fs, "/opt/bin", {{"tool", "x"}});
  PutTree(fs, "/opt/app", kOld);
  places.path_dirs = {"/opt/bin", "/nowhere", "/opt/app"};
  EXPECT_EQ(Apply(fs, rec, Line("", "-PATHSEARCH "), places), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/opt/app"), NewTree());
}

TEST_F(SearchTest, ConfirmAsksAndNoGoesOnSearching) {
  PutTree(fs, "/opt/one", kOld);
  PutTree(fs, "/opt/two", kOld);
  places.path_dirs = {"/opt/one", "/opt/two"};
  int asked = 0;
  rec.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (m.id == kMsgConfirmLocation) {
      ++asked;
      EXPECT_FALSE(m.text.empty());
      // A first answer that is neither yes nor no is asked again.
      return asked == 1 ? "maybe" : m.text2 == "/opt/one" ? "no" : "Yes";
    }
    return m.id == kMsgFileCount ? "COMBINE" : "";
  };
  EXPECT_EQ(Apply(fs, rec, Line("", "/c /p "), places), Result::kOk);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(ReadTree(fs, "/opt/one"), kOld);
  EXPECT_EQ(ReadTree(fs, "/opt/two"), NewTree());
}

TEST_F(SearchTest, DriveSearchAnnouncesItselfAndWalksTheRoots) {
  PutTree(fs, "/drive_e/programs/app", kOld);
  places.fixed_roots = {"/drive_c", "/drive_e"};
  fs.PutDir("/drive_c");
  EXPECT_EQ(Apply(fs, rec, Line("", "/d* "), places), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgSearching), 1u);
  EXPECT_EQ(ReadTree(fs, "/drive_e/programs/app"), NewTree());
}

TEST_F(SearchTest, DriveLettersNameTheRoots) {
  PutTree(fs, "/drive_q/app", kOld);
  places.root_of_letter = [](char c) { return std::string("/drive_") + char(c + 32); };
  EXPECT_EQ(Apply(fs, rec, Line("", "/dq "), places), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/drive_q/app"), NewTree());
}

TEST_F(SearchTest, NothingFoundAsksWhenConfirmAndMessageAreOn) {
  PutTree(fs, "/hidden/app", kOld);
  rec.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
    if (m.id == kMsgFindSystem) {
      EXPECT_EQ(m.text2, "app.exe");
      return "/hidden/app";
    }
    return m.id == kMsgFileCount ? "COMBINE" : "";
  };
  EXPECT_EQ(Apply(fs, rec, Line("", "/c /m /p "), places), Result::kOk);
  EXPECT_EQ(rec.Count(kMsgFindSystem), 1u);
  EXPECT_EQ(ReadTree(fs, "/hidden/app"), NewTree());
}

TEST_F(SearchTest, NothingFoundIsAnError) {
  for (const std::string sw : {"/p ", "/c /nom /p "}) {
    Recorder r;
    EXPECT_EQ(Apply(fs, r, Line("", sw), places), Result::kSystemNotFound) << sw;
    EXPECT_EQ(r.Count(kMsgFindSystem), 0u);
    EXPECT_EQ(r.Count(kMsgError), 1u);
  }
}

// ---------------------------------------------------------------- command line

TEST(Options, SwitchesAndNames) {
  testfs::MemoryFs f;
  f.PutFile("/pkg/patch.exe", "x");
  f.PutDir("/app");
  Options o;
  std::string err;
  ASSERT_TRUE(
      ParseOptions("/z /noa \"/pkg/patch.exe\" \"/app\" /r /b /noc /E /nOi -PATHSEARCH "
                   "/nos /not /u /nom /dAbz /w2 ",
                   f, &o, &err))
      << err;
  EXPECT_TRUE(o.from_executable);
  EXPECT_TRUE(o.no_additional_disks);
  EXPECT_EQ(o.patch_file, "/pkg/patch.exe");
  EXPECT_EQ(o.target_dir, "/app");
  EXPECT_TRUE(o.extra_r && o.backup && !o.confirm && o.error_file && !o.ignore_missing);
  EXPECT_TRUE(o.path_search && !o.subdir_search && !o.timezone_check && o.undo && !o.message);
  EXPECT_EQ(o.drive_search, DriveSearch::kLetters);
  EXPECT_EQ(o.drive_letters, "ABZ");
  EXPECT_EQ(o.in_use, InUseMode::kDelayAndWarn);

  const std::pair<const char*, DriveSearch> drives[] = {{"/d* ", DriveSearch::kFixed},
                                                        {"/d** ", DriveSearch::kFixedAndNetwork},
                                                        {"", DriveSearch::kNone}};
  for (auto [sw, expect] : drives) {
    ASSERT_TRUE(ParseOptions(std::string("\"/pkg/patch.exe\" ") + sw, f, &o, &err));
    EXPECT_EQ(o.drive_search, expect) << sw;
  }
  ASSERT_TRUE(ParseOptions("\"/pkg/patch.exe\" /w2 /nod ", f, &o, &err));
  EXPECT_EQ(o.in_use, InUseMode::kError);
  ASSERT_TRUE(ParseOptions("\"/pkg/patch.exe\" /nod /w2 ", f, &o, &err));
  EXPECT_EQ(o.in_use, InUseMode::kDelayAndWarn);
  // Defaults.
  ASSERT_TRUE(ParseOptions("\"/pkg/patch.exe\"", f, &o, &err));
  EXPECT_TRUE(o.timezone_check && o.message && !o.backup && !o.undo);
  EXPECT_EQ(o.in_use, InUseMode::kDelay);
  // A named directory that does not exist still names where the system should be.
  ASSERT_TRUE(ParseOptions("\"/pkg/patch.exe\" \"/none\" \"/app\"", f, &o, &err));
  EXPECT_EQ(o.target_dir, "/app");
  ASSERT_TRUE(ParseOptions("\"/pkg/patch.exe\" \"/none\"", f, &o, &err));
  EXPECT_EQ(o.target_dir, "/none");
  EXPECT_FALSE(ParseOptions("/z \"/app\" ", f, &o, &err));
}

TEST_F(EngineTest, NoPatchFileIsABadCommandLine) {
  EXPECT_EQ(Apply(fs, rec, "/z \"/app\" "), Result::kBadCommandLine);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].id, kMsgTitle);
  EXPECT_EQ(rec.seen[1].id, kMsgError);
}

TEST_F(EngineTest, BarePatchFileWithoutExecutable) {
  const auto data = Serialise(MakePatch(kOld, NewTree()));
  fs.PutFile("/pkg/update.vbup", std::string(data.begin(), data.end()));
  EXPECT_EQ(Apply(fs, rec, "\"/pkg/update.vbup\" \"/app\" "), Result::kOk);
  EXPECT_EQ(ReadTree(fs, "/app"), NewTree());
  // With "/z" the file must be an executable with a trailer.
  testfs::MemoryFs f(fs.tree());
  Recorder r;
  EXPECT_EQ(Apply(f, r, "/z \"/pkg/update.vbup\" \"/app\" "), Result::kNoTrailer);
}

}  // namespace
}  // namespace enginetest
