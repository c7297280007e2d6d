// An apply cut off at every step in turn (the in-memory disk "crashes" after N changes), then run
// again the way users run it: the updater started from inside the installation, no directory
// named, and the same run with the directory named. The second run must always end with the new
// version and nothing of the engine's own left, whichever step the first one stopped at; the
// Wine kill loop (tests/e2e/kill-loop.sh) does the same with the real program.
#include <gtest/gtest.h>

#include "tests/native/patchengine/engine_fixture.h"

namespace {

using namespace enginetest;
using velmora::patch::Result;

const Files kOld = {
    {"app.exe", "MZ version one"},   {"data/", ""},       {"data/table.bin", "table 1"},
    {"data/same.txt", "same"},       {"gone.txt", "bye"}, {"plugins/", ""},
    {"plugins/old.cfg", "obsolete"},
};
const Files kNew = {
    {"app.exe", "MZ version two, longer"},
    {"data/", ""},
    {"data/table.bin", "table 2"},
    {"data/same.txt", "same"},
    {"fresh/", ""},
    {"fresh/deep/", ""},
    {"fresh/deep/notes.txt", "new"},
};

bool HasEngineFiles(const Files& t) {
  for (const auto& [path, bytes] : t)
    if (path.find(".velmora") != std::string::npos || path.ends_with(".vnew") ||
        path.ends_with(".vold") || path.ends_with(".tmp"))
      return true;
  return false;
}

void SweepCrashes(bool name_the_dir) {
  const auto data = Serialise(MakePatch(kOld, kNew));
  velmora::engine::SearchPlaces inside;
  inside.current_dir = "/app";
  const std::string line = Line(name_the_dir ? "/app" : "");
  int crashes = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("cut off after " + std::to_string(step) + " changes");
    testfs::MemoryFs first;
    PutPatchExe(first, data);
    PutTree(first, "/app", kOld);
    first.changes_left = step;
    Recorder r1;
    const Result cut = Apply(first, r1, line, inside);
    if (!first.crashed) {
      // The run got through: every step before this one was cut off once.
      EXPECT_EQ(cut, Result::kOk);
      EXPECT_EQ(ReadTree(first, "/app"), kNew);
      break;
    }
    ++crashes;
    testfs::MemoryFs second(first.tree());
    Recorder r2;
    EXPECT_EQ(Apply(second, r2, line, inside), Result::kOk)
        << r2.TextsOf(velmora::engine::kMsgError);
    const Files after = ReadTree(second, "/app");
    EXPECT_EQ(after, kNew);
    EXPECT_FALSE(HasEngineFiles(after));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(crashes, 10);
}

TEST(InterruptedApply, TheNextRunInTheNamedDirectoryFinishesIt) {
  SweepCrashes(true);
}

TEST(InterruptedApply, TheNextRunFromInsideTheInstallationFinishesIt) {
  SweepCrashes(false);
}

}  // namespace
