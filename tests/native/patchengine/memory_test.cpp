// The engine's memory: sizes that a patch claims never size an allocation, a large file is rebuilt
// with a bounded amount of memory whatever its size, and an allocation that fails anywhere while
// files are staged ends the run with everything undone, a message and result 20.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "alloc_counter.h"
#include "core/trailer.h"
#include "engine_fixture.h"
#include "patchengine/codec/delta_encode.h"
#include "patchengine/codec/delta_format.h"
#include "patchengine/core/console_messenger.h"
#include "patchengine/core/posix_fs.h"

namespace enginetest {
namespace {

using velmora::patch::Result;
using namespace velmora;
using namespace velmora::engine;

constexpr std::int64_t kMiB = 1 << 20;

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// A stored (codec 0) stream whose header claims `claimed` bytes but which holds `held`.
std::vector<std::uint8_t> StoredClaiming(std::uint64_t claimed, const std::string& held) {
  codec::DeltaHeader h;
  h.codec = codec::CodecId::kStored;
  h.new_size = claimed;
  h.new_crc = codec::Crc32(Bytes(held));
  std::vector<std::uint8_t> d;
  codec::AppendHeader(h, &d);
  d.insert(d.end(), held.begin(), held.end());
  return d;
}

TEST(EngineMemory, ClaimedSizesNeverSizeAnAllocation) {
  const Files old_tree = {{"keep.txt", "old"}};
  for (const std::uint64_t claim : {std::uint64_t(1) << 30, std::uint64_t(40) << 30}) {
    patch::Patch p = MakePatch(old_tree, {{"keep.txt", "new"}});
    patch::Entry big;
    big.op = patch::Op::kAdd;
    big.path = "big.bin";
    big.new_size = claim;
    big.new_hash = crypto::Sha256Of(Bytes("0123456789"));
    big.data = StoredClaiming(claim, "0123456789");
    p.entries.push_back(big);
    testfs::MemoryFs fs;
    PutPatchExe(fs, Serialise(p));
    PutTree(fs, "/app", old_tree);
    Recorder r;
    alloctest::Reset();
    EXPECT_EQ(Apply(fs, r, Line("/app")), Result::kBadDelta) << claim;
    EXPECT_LT(alloctest::Largest(), 64 * kMiB) << claim;
    EXPECT_EQ(ReadTree(fs, "/app"), old_tree) << claim;
    EXPECT_NE(r.TextsOf(kMsgError).find("big.bin cannot be decoded"), std::string::npos)
        << r.TextsOf(kMsgError);
  }
}

// One large file patched on the disk by a codec 2 delta (eight bytes changed): the peak of live
// heap during the apply, less the patch data the run holds, at two file sizes.
struct LargeFile : ::testing::Test {
  std::filesystem::path root;
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-memory-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::int64_t PeakOfApply(std::size_t size, std::int64_t* patch_bytes) {
    std::mt19937_64 rng(size);
    std::string old_bytes(size, '\0');
    for (auto& c : old_bytes) c = char(rng());
    std::string new_bytes = old_bytes;
    for (int i = 0; i < 8; ++i) new_bytes[(size / 8) * i + 77] ^= 0x5a;
    const auto dir = root / std::to_string(size);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "big.bin", std::ios::binary) << old_bytes;
    patch::Patch p;
    patch::Entry e;
    e.op = patch::Op::kPatch;
    e.path = "big.bin";
    e.old_size = size;
    e.old_hash = crypto::Sha256Of(Bytes(old_bytes));
    e.new_size = size;
    e.new_hash = crypto::Sha256Of(Bytes(new_bytes));
    std::string err;
    codec::EncodeOptions opt;
    opt.level = 1;
    opt.codec = 2;
    EXPECT_TRUE(codec::MakeDelta(Bytes(old_bytes), Bytes(new_bytes), &e.data, &err, opt)) << err;
    p.entries.push_back(e);
    const std::vector<std::uint8_t> data = Serialise(p);
    *patch_bytes = std::int64_t(data.size());
    std::ofstream(root / "p.vbup", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Only what the run itself takes is measured.
    old_bytes = std::string();
    new_bytes.resize(64);
    e.data.clear();
    p.entries.clear();
    fs::PosixFileSystem pfs;
    std::FILE* log = std::tmpfile();
    ConsoleMessenger m(log, "", false);
    alloctest::Reset();
    const std::int64_t before = alloctest::Live();
    const Result r =
        RunEngine("\"" + (root / "p.vbup").string() + "\" \"" + dir.string() + "\"", m, pfs, {});
    const std::int64_t peak = alloctest::Peak() - before;
    std::fclose(log);
    EXPECT_EQ(r, Result::kOk) << size;
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), size);
    return peak;
  }
};

TEST_F(LargeFile, MemoryForOneFileDoesNotFollowItsSize) {
  std::int64_t small_patch = 0, large_patch = 0;
  const std::int64_t small = PeakOfApply(4 * kMiB, &small_patch);
  const std::int64_t large = PeakOfApply(40 * kMiB, &large_patch);
  // The decoder's window and tables and the old content's windows, about 14 MiB, plus the
  // patch data (read whole, then parsed into its entries).
  EXPECT_LT(large - 2 * large_patch, 24 * kMiB) << large;
  EXPECT_LT(large - small, 6 * kMiB + 2 * (large_patch - small_patch)) << small << " " << large;
}

const Files kOld = {
    {"a.txt", "alpha"},
    {"lib/", ""},
    {"lib/b.dll", "old b " + std::string(3000, 'b')},
    {"c.bin", std::string(70000, 'c')},
};
const Files kNew = {
    {"a.txt", "alpha 2"},
    {"lib/", ""},
    {"lib/b.dll", "new b " + std::string(3000, 'b')},
    {"c.bin", std::string(70000, 'c') + "more"},
    {"d/", ""},
    {"d/e.txt", "added"},
};

// The allocation that fails is counted from the first file that is staged, one further each
// time, until a run gets through without reaching it.
TEST(EngineMemory, AnAllocationThatFailsWhileStagingIsUndoneAndSaid) {
  testfs::MemoryFs base;
  PutPatchExe(base, Serialise(MakePatch(kOld, kNew)));
  PutTree(base, "/app", kOld);
  int cases = 0;
  for (std::int64_t n = 1;; ++n) {
    testfs::MemoryFs f(base.tree());
    Recorder r;
    r.script = [&](const Message& m, std::size_t) -> std::optional<std::string> {
      if (m.id == kMsgFileCount) {
        alloctest::FailAt(n);
        return "COMBINE";
      }
      if (m.id == kMsgFileEnd && r.Count(kMsgFileEnd) == 4) alloctest::FailAt(0);
      return std::string();
    };
    const Result res = Apply(f, r, Line("/app"));
    const bool fired = alloctest::Fired();
    alloctest::FailAt(0);
    if (!fired) {
      EXPECT_EQ(res, Result::kOk);
      break;
    }
    ++cases;
    ASSERT_EQ(res, Result::kInternal) << "allocation " << n << ": " << r.TextsOf(kMsgError);
    EXPECT_EQ(ReadTree(f, "/app"), kOld) << "allocation " << n;
    EXPECT_NE(r.TextsOf(kMsgError).find("not enough memory"), std::string::npos)
        << "allocation " << n << ": " << r.TextsOf(kMsgError);
    Recorder again;
    ASSERT_EQ(Apply(f, again, Line("/app")), Result::kOk) << "allocation " << n;
    EXPECT_EQ(ReadTree(f, "/app"), kNew) << "allocation " << n;
  }
  EXPECT_GT(cases, 20);
}

}  // namespace
}  // namespace enginetest
