// Counts and lengths in patch data are claims: a small file that claims 2^32 entries, a 1 TiB
// entry or a 1 TiB body must be refused (truncated or corrupt) without any buffer being sized from
// the claim. Each case runs in a child that has only a little address space to spare, in the
// reader alone and in the whole engine.
#include <gtest/gtest.h>

#include "patchengine/core/patch_format.h"
#include "tests/native/patchengine/engine_fixture.h"
#include "tests/native/untrusted/raw_patch.h"
#include "tests/native/untrusted/small_address_space.h"

namespace {

namespace vp = velmora::patch;
using vp::Result;

constexpr std::size_t kHeadroom = 64u << 20;
constexpr std::uint64_t kTiB = 1ull << 40;
constexpr const char* kPassword = "open sesame";

struct ClaimCase {
  std::string what;
  std::vector<std::uint8_t> data;
  Result expect;
};

std::vector<ClaimCase> Cases() {
  using rawpatch::Body;
  using rawpatch::Container;
  using rawpatch::ProtectedContainer;
  const rawpatch::RawEntry good = rawpatch::AddEntry("a.txt", "hello, world");
  auto with = [&](auto change) {
    rawpatch::RawEntry e = good;
    change(e);
    return Body({e});
  };
  const auto body = Body({good});
  const auto tib_data = with([](auto& e) { e.claimed_data_length = kTiB; });
  const auto max_data = with([](auto& e) { e.claimed_data_length = ~0ull; });
  const auto one_past = with([&](auto& e) { e.claimed_data_length = e.data.size() + 1; });
  const auto long_path = with([](auto& e) { e.claimed_path_length = 0xFFFF; });
  const auto path_past = with([](auto& e) { e.claimed_path_length = 1000; });
  rawpatch::RawHeader tib_body, max_body;
  tib_body.claimed_body_length = kTiB;
  max_body.claimed_body_length = ~0ull;
  return {
      {"2^32-1 entries", Container(body, 0xFFFFFFFFu), Result::kCorrupt},
      {"2^31 entries", Container(body, 0x80000000u), Result::kCorrupt},
      {"two entries where one is", Container(body, 2), Result::kCorrupt},
      {"a data length of 1 TiB", Container(tib_data, 1), Result::kCorrupt},
      {"a data length of 2^64-1", Container(max_data, 1), Result::kCorrupt},
      {"a data length one byte past the end", Container(one_past, 1), Result::kCorrupt},
      {"a path length of 65535", Container(long_path, 1), Result::kBadEntry},
      {"a path length past the end", Container(path_past, 1), Result::kCorrupt},
      {"a body length of 1 TiB", Container(body, 1, tib_body), Result::kTruncated},
      {"a body length of 2^64-1", Container(body, 1, max_body), Result::kTruncated},
      {"sealed: 2^32-1 entries", ProtectedContainer(body, 0xFFFFFFFFu, kPassword, 10),
       Result::kCorrupt},
      {"sealed: a data length of 1 TiB", ProtectedContainer(tib_data, 1, kPassword, 10),
       Result::kCorrupt},
      {"sealed: a body length of 1 TiB", ProtectedContainer(body, 1, kPassword, 10, tib_body),
       Result::kTruncated},
  };
}

TEST(Claims, TheReaderRefusesThemWithoutLargeBuffers) {
  for (const auto& c : Cases()) {
    const int code = untrusted::RunWithHeadroom(kHeadroom, [&] {
      vp::PatchInfo info;
      vp::Error err;
      if (vp::InspectPatch(c.data, &info, &err)) {
        vp::Patch patch;
        if (vp::ReadPatch(c.data, kPassword, &patch, &err)) return 0;
      }
      return int(err.code);
    });
    EXPECT_EQ(code, int(c.expect)) << c.what;
  }
}

// The engine reads the same data from a patch executable and must end with the same result,
// before anything in the installation is touched.
TEST(Claims, TheEngineEndsWithTheReadersResult) {
  using namespace enginetest;
  const Files old_tree = {{"keep.txt", "old"}};
  for (const auto& c : Cases()) {
    testfs::MemoryFs f;
    PutPatchExe(f, c.data);
    PutTree(f, "/app", old_tree);
    const int code = untrusted::RunWithHeadroom(kHeadroom, [&] {
      Recorder r;
      r.password = kPassword;
      const Result res = Apply(f, r, Line("/app"));
      return ReadTree(f, "/app") == old_tree ? int(res) : 249;
    });
    EXPECT_EQ(code, int(c.expect)) << c.what;
  }
}

// The limit itself works: a child that does reserve what such a claim asks for runs out.
TEST(Claims, TheLimitCatchesABufferSizedFromAClaim) {
  EXPECT_EQ(untrusted::RunWithHeadroom(kHeadroom,
                                       [] {
                                         std::vector<std::uint8_t> v;
                                         v.reserve(std::size_t(256) << 20);
                                         return 0;
                                       }),
            untrusted::kOutOfMemory);
}

}  // namespace
