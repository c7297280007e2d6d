// The hashes taken on a second thread beside the rebuild, the old file's and the new content's:
// what the run finds and tells must be what it finds and tells with every hash taken on the spot.
// The workers for old files are stand-ins that run the hash on the calling thread when they are
// first waited for, that is after the rebuild; one refuses to start, as a platform out of threads
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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
// New content hashed on a real thread (it reads no file); the memory file system serves one
// thread only, so old files still get the stand-in.
std::unique_ptr<Worker> StartReal(WorkerTask task, void* context) noexcept {
  if (ForOldFile()) return StartLate(task, context);
  return StartStdThread(task, context);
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

// The patch names another hash for the new big file than its content has.
velmora::patch::Patch WrongNewHash(velmora::patch::Patch p) {
  for (auto& e : p.entries)
    if (e.path == "big.bin") e.new_hash[7] ^= 1;
  return p;
}

TEST(OverlappedHash, FindsAndTellsWhatTheRunOnTheSpotDoes) {
  const Pair shortened = Shortened();
  const Pair same = SameSize();
  struct Case {
    const char* what;
    const Pair& pair;
    Files there;
    Result expect;
    bool wrong_new_hash = false;
  };
  const Case cases[] = {
      {"the old version", shortened, shortened.old_tree, Result::kOk},
      {"a byte changed where the rebuild does not read", shortened,
       With(shortened.old_tree, kBig - 100), Result::kOldFileMismatch},
      {"a byte changed where the rebuild reads", shortened, With(shortened.old_tree, 5000),
       Result::kOldFileMismatch},
      {"the new version already", same, same.new_tree, Result::kOk},
      {"the old version, same size as the new", same, same.old_tree, Result::kOk},
      {"the patch names another new content", shortened, shortened.old_tree,
       Result::kNewFileMismatch, true},
      {"another new content named, and an old byte changed", shortened,
       With(shortened.old_tree, kBig - 100), Result::kOldFileMismatch, true},
  };
  for (const Case& c : cases) {
    velmora::patch::Patch p = MakePatch(c.pair.old_tree, c.pair.new_tree);
    if (c.wrong_new_hash) p = WrongNewHash(std::move(p));
    const bool applies = c.expect == Result::kOk;
    const Outcome on_the_spot = ApplyWith(p, c.there, nullptr);
    EXPECT_EQ(g_seen.started, 0) << c.what;
    for (WorkerStarter start : {&StartLate, &StartReal, &StartNone}) {
      const bool late = start == &StartLate;
      const Outcome o = ApplyWith(p, c.there, start);
      const std::string what = std::string(c.what) + (late                  ? " (late worker)"
                                                      : start == &StartReal ? " (thread)"
                                                                            : " (no worker)");
      EXPECT_EQ(o.result, on_the_spot.result) << what;
      EXPECT_EQ(o.errors, on_the_spot.errors) << what;
      EXPECT_TRUE(o.tree == on_the_spot.tree) << what;  // (no dump of a megabyte)
      EXPECT_TRUE(o.tree == (applies ? c.pair.new_tree : c.there)) << what;
      EXPECT_EQ(g_seen.started, 1) << what;  // once: a start over hashes on the spot
      if (late && applies && c.there == c.pair.old_tree) {
        // The hash was taken after the rebuild, and the old content read no more than before.
        EXPECT_TRUE(g_seen.staged_when_run) << what;
        EXPECT_EQ(o.old_bytes_read, on_the_spot.old_bytes_read) << what;
      }
    }
    EXPECT_EQ(on_the_spot.result, c.expect) << c.what;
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

// A worker that runs its task only when it is first waited for (or when it goes): whatever was
// handed over by then is hashed after the caller has reused its buffer.
class OnWait final : public Worker {
 public:
  OnWait(WorkerTask task, void* context) : task_(task), context_(context) {}
  ~OnWait() override { Wait(0); }
  bool Wait(unsigned) noexcept override {
    if (!done_) task_(context_);
    done_ = true;
    return true;
  }

 private:
  WorkerTask task_;
  void* context_;
  bool done_ = false;
};
std::unique_ptr<Worker> StartOnWait(WorkerTask task, void* context) noexcept {
  return std::make_unique<OnWait>(task, context);
}
std::unique_ptr<Worker> StartNothing(WorkerTask, void*) noexcept {
  return nullptr;
}

// The new content's hash taken beside its writing: whatever the pieces and whichever worker, the
// digest is that of the bytes as they were handed over, though the caller overwrites its buffer
// as soon as each hand-over returns (as the decoder does with its window).
TEST(NewContentHash, HashesThePiecesAsTheyWereHandedOver) {
  using velmora::engine::detail::NewContentHash;
  constexpr std::size_t kLarge = NewContentHash::kOverlapAtLeast;
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one small piece", {1000}},
      {"one piece at the threshold", {kLarge}},
      {"small and large pieces mixed", {kLarge - 1, kLarge, 5, 3 * kLarge, 7}},
      {"more large pieces than wait at once",
       {2 * kLarge, kLarge, 3 * kLarge, kLarge + 1, 2 * kLarge, 9, kLarge}},
      {"a piece larger than its slot was", {kLarge, kLarge, 4 * kLarge, 4 * kLarge}},
  };
  const struct {
    const char* name;
    WorkerStarter start;
  } workers[] = {
      {"no starter", nullptr},
      {"a thread", &StartStdThread},
      {"no thread to be had", &StartNothing},
      {"a worker that runs when waited for", &StartOnWait},
  };
  for (const Case& c : cases) {
    std::size_t total = 0;
    for (std::size_t n : c.pieces) total += n;
    const std::string content = PseudoRandomBytes('h', total);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), total);
    const velmora::crypto::Sha256Digest expected = velmora::crypto::Sha256Of(bytes);
    for (const auto& w : workers) {
      const std::string what = std::string(c.what) + ", " + w.name;
      NewContentHash h(w.start);
      // An abandoned hash beside it: it must end (its worker waited for) without its digest.
      auto abandoned = std::make_unique<NewContentHash>(w.start);
      std::vector<std::uint8_t> buffer;
      std::size_t at = 0;
      for (std::size_t n : c.pieces) {
        buffer.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n));
        h.Update(buffer);
        abandoned->Update(buffer);
        std::fill(buffer.begin(), buffer.end(), std::uint8_t(0xee));
        at += n;
      }
      abandoned.reset();
      EXPECT_EQ(h.Finish(), expected) << what;
    }
  }
}

}  // namespace
}  // namespace enginetest
