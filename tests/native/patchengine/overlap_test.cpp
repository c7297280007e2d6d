// The old file's hash taken on a second thread beside the rebuild from it: what the run finds and
// tells must be what it finds and tells with every hash taken on the spot. The workers here are
// stand-ins that run the hash on the calling thread when they are first waited for, that is after
// the rebuild; one refuses to start, as a platform out of threads does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "patchengine/core/crypto.h"
#include "patchengine/core/staging_streams.h"
#include "patchengine/core/worker.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora::engine;

constexpr std::size_t kBig = (1 << 20) + (256 << 10);
const std::string kPath = "/app/big.bin";
const std::string kStaged = "/app/.velmora-work/new/big.bin";

// What the stand-in workers saw, for the test that set them going. Those started before the run
// has a working folder hash old files; later ones hash new content as it is built.
struct Seen {
  testfs::MemoryFs* fs = nullptr;
  int started = 0;            // for old files
  int waits_before_done = 0;  // Wait answers "not yet" this often first
  bool staged_when_run = false;
} g_seen;

bool ForOldFile() {
  return g_seen.fs->KindOf("/app/.velmora-work") == velmora::fs::Kind::kNone;
}

class LateWorker final : public Worker {
 public:
  LateWorker(WorkerTask task, void* context)
      : task_(task), context_(context), old_file_(ForOldFile()) {}
  ~LateWorker() override {
    if (!done_) task_(context_);  // told to stop by now: it returns at once
  }
  bool Wait(unsigned ms) noexcept override {
    if (old_file_ && g_seen.waits_before_done > 0) {
      --g_seen.waits_before_done;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    }
    Run();
    return true;
  }

 private:
  void Run() {
    if (done_) return;
    done_ = true;
    if (old_file_) g_seen.staged_when_run = g_seen.fs->KindOf(kStaged) == velmora::fs::Kind::kFile;
    task_(context_);
  }
  WorkerTask task_;
  void* context_;
  bool old_file_;
  bool done_ = false;
};

std::unique_ptr<Worker> StartLate(WorkerTask task, void* context) noexcept {
  g_seen.started += ForOldFile();
  return std::make_unique<LateWorker>(task, context);
}
std::unique_ptr<Worker> StartNone(WorkerTask, void*) noexcept {
  g_seen.started += ForOldFile();
  return nullptr;
}

struct Outcome {
  Result result;
  std::string errors;
  Files tree;
  std::uint64_t old_bytes_read;
};

Outcome ApplyWith(
    const velmora::patch::Patch& p, const Files& there, WorkerStarter start,
    std::function<std::optional<std::string>(const Message&, std::size_t)> script = {}) {
  testfs::MemoryFs f;
  PutPatchExe(f, Serialise(p));
  PutTree(f, "/app", there);
  g_seen = Seen{&f};
  SearchPlaces places;
  places.start_worker = start;
  Recorder r;
  r.script = std::move(script);
  const Result result = Apply(f, r, Line("/app"), places);
  return {result, r.TextsOf(kMsgError), ReadTree(f, "/app"), f.bytes_read[kPath]};
}

// A large file rebuilt from its old content, the new one shorter: the old content's last part is
// never read by the rebuild, so a change there is found by the hash alone.
struct Pair {
  Files old_tree, new_tree;
};
Pair Shortened() {
  std::string old_big = PseudoRandomBytes('o', kBig);
  std::string new_big = old_big.substr(0, kBig - (128 << 10));
  for (std::size_t at : {std::size_t(1000), std::size_t(600000), std::size_t(1100000)})
    new_big[at] ^= 0x5a;
  return {{{"big.bin", old_big}, {"small.txt", "one"}},
          {{"big.bin", new_big}, {"small.txt", "two"}}};
}
// The same size old and new: a file that is already new could be either.
Pair SameSize() {
  std::string old_big = PseudoRandomBytes('s', kBig);
  std::string new_big = old_big;
  for (std::size_t at : {std::size_t(10), std::size_t(kBig / 2), kBig - 10}) new_big[at] ^= 1;
  return {{{"big.bin", old_big}}, {{"big.bin", new_big}}};
}

Files With(Files t, std::size_t at) {
  t["big.bin"][at] ^= 0x01;
  return t;
}

TEST(OverlappedHash, FindsAndTellsWhatTheRunOnTheSpotDoes) {
  const Pair shortened = Shortened();
  const Pair same = SameSize();
  struct Case {
    const char* what;
    const Pair& pair;
    Files there;
    bool applies;
  };
  const Case cases[] = {
      {"the old version", shortened, shortened.old_tree, true},
      {"a byte changed where the rebuild does not read", shortened,
       With(shortened.old_tree, kBig - 100), false},
      {"a byte changed where the rebuild reads", shortened, With(shortened.old_tree, 5000), false},
      {"the new version already", same, same.new_tree, true},
      {"the old version, same size as the new", same, same.old_tree, true},
  };
  for (const Case& c : cases) {
    const velmora::patch::Patch p = MakePatch(c.pair.old_tree, c.pair.new_tree);
    const Outcome on_the_spot = ApplyWith(p, c.there, nullptr);
    EXPECT_EQ(g_seen.started, 0) << c.what;
    for (WorkerStarter start : {&StartLate, &StartNone}) {
      const bool late = start == &StartLate;
      const Outcome o = ApplyWith(p, c.there, start);
      const std::string what = std::string(c.what) + (late ? " (worker)" : " (no worker)");
      EXPECT_EQ(o.result, on_the_spot.result) << what;
      EXPECT_EQ(o.errors, on_the_spot.errors) << what;
      EXPECT_TRUE(o.tree == on_the_spot.tree) << what;  // (no dump of a megabyte)
      EXPECT_TRUE(o.tree == (c.applies ? c.pair.new_tree : c.there)) << what;
      EXPECT_EQ(g_seen.started, 1) << what;  // once: a start over hashes on the spot
      if (late && c.applies && c.there == c.pair.old_tree) {
        // The hash was taken after the rebuild, and the old content read no more than before.
        EXPECT_TRUE(g_seen.staged_when_run) << what;
        EXPECT_EQ(o.old_bytes_read, on_the_spot.old_bytes_read) << what;
      }
    }
    if (c.applies)
      EXPECT_EQ(on_the_spot.result, Result::kOk) << c.what;
    else
      EXPECT_EQ(on_the_spot.result, Result::kOldFileMismatch) << c.what;
  }
}

TEST(OverlappedHash, AStopWhileTheHashIsAwaitedUndoesTheRun) {
  const Pair pair = Shortened();
  const velmora::patch::Patch p = MakePatch(pair.old_tree, pair.new_tree);
  bool ended = false;
  const Outcome o = ApplyWith(p, pair.old_tree, &StartLate, [&](const Message& m, std::size_t) {
    if (m.id == kMsgFileEnd) {
      ended = true;
      g_seen.waits_before_done = 3;
    }
    if (ended && m.id == kMsgIdle) return std::optional<std::string>();
    return std::optional<std::string>(m.id == kMsgTitle ? "" : "OK");
  });
  EXPECT_EQ(o.result, Result::kStopped);
  EXPECT_TRUE(o.tree == pair.old_tree);
  EXPECT_FALSE(g_seen.staged_when_run);  // stopped before it ran
}

// The native build's thread: waited for with a limit, and for good when it goes.
TEST(StdThreadWorker, WaitsWithALimitAndToTheEnd) {
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> done{false};
  } gate;
  WorkerTask task = [](void* g) noexcept {
    auto* gt = static_cast<Gate*>(g);
    while (!gt->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gt->done = true;
  };
  std::unique_ptr<Worker> w = StartStdThread(task, &gate);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->Wait(5));
  gate.open = true;
  EXPECT_TRUE(w->Wait(10000));
  EXPECT_TRUE(gate.done);
  gate.open = false;
  gate.done = false;
  w = StartStdThread(task, &gate);
  ASSERT_TRUE(w);
  gate.open = true;
  w.reset();  // waits for the task
  EXPECT_TRUE(gate.done);
}

}  // namespace
}  // namespace enginetest
