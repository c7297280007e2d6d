// The streamed form of applying a delta: old content through a reader, new content through a
// writer. It must rebuild what the in-memory form rebuilds, pass on the reader's and the writer's
// failures, and never take memory for a size that a delta only claims.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"
#include "patchengine/codec/delta_format.h"
#include "tests/native/codec/codec_test_support.h"

namespace velmora::codec {
namespace {

// Old content in memory; fails every read from `fail_from` on, and records the largest read.
class MemReader final : public OldReader {
 public:
  explicit MemReader(const Bytes& data) : data_(data) {}
  std::uint64_t Size() const override { return data_.size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    ++reads;
    if (offset + out.size() > fail_from || offset > data_.size() ||
        out.size() > data_.size() - offset) {
      *err = "reader failed";
      return false;
    }
    std::memcpy(out.data(), data_.data() + offset, out.size());
    return true;
  }
  std::uint64_t fail_from = ~std::uint64_t{0};
  std::uint64_t reads = 0;

 private:
  const Bytes& data_;
};

Bytes Random(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() : rng() % 16);
  return b;
}

Bytes Edited(Bytes b, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (int e = 0; e < 50 && !b.empty(); ++e) {
    const std::size_t at = rng() % b.size();
    if (rng() % 2) {
      b[at] ^= 0x5A;
    } else {
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 40, 0x33);
    }
  }
  return b;
}

Bytes MakeWith(const Bytes& old_data, const Bytes& new_data) {
  Bytes delta;
  std::string err;
  EXPECT_TRUE(MakeDelta(old_data, new_data, &delta, &err)) << err;
  return delta;
}

// A stored delta made directly (MakeDelta stores only what does not shrink).
Bytes StoredDelta(const Bytes& new_data, std::uint64_t old_size) {
  DeltaHeader h;
  h.codec = CodecId::kStored;
  h.old_size = old_size;
  h.new_size = new_data.size();
  h.new_crc = Crc32(new_data);
  Bytes d;
  AppendHeader(h, &d);
  d.insert(d.end(), new_data.begin(), new_data.end());
  return d;
}

TEST(CodecStreamed, RebuildsWhatTheInMemoryFormRebuilds) {
  const Bytes base = Random(300000, 1);
  struct Case {
    const char* name;
    Bytes old_data, new_data, delta;
  };
  std::vector<Case> cases = {
      {"made by MakeDelta", base, Edited(base, 2), {}},
      {"from nothing", {}, Random(100000, 3), {}},
      {"to nothing", base, {}, {}},
  };
  for (auto& c : cases) c.delta = MakeWith(c.old_data, c.new_data);
  cases.push_back({"stored", base, Random(70000, 4), StoredDelta(Random(70000, 4), base.size())});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemReader reader(c.old_data);
    VecWriter writer;
    std::string err;
    std::uint64_t last = 0;
    ASSERT_TRUE(ApplyDeltaStreamed(reader, c.delta, writer, &err, [&](std::uint64_t done) {
      EXPECT_GE(done, last);
      last = done;
      return true;
    })) << err;
    EXPECT_TRUE(writer.bytes == c.new_data);
  }
}

TEST(CodecStreamed, WrongOldSizeAndDamageAreRefused) {
  const Bytes old_data = Random(50000, 5), new_data = Edited(old_data, 6);
  const Bytes delta = MakeWith(old_data, new_data);
  Bytes longer = old_data;
  longer.push_back(1);
  MemReader wrong(longer);
  VecWriter w1;
  std::string err;
  EXPECT_FALSE(ApplyDeltaStreamed(wrong, delta, w1, &err));
  EXPECT_NE(err.find("old content"), std::string::npos) << err;
  EXPECT_EQ(w1.written, 0u);
  // The output a damaged delta made before its fault showed goes nowhere as a success.
  for (std::size_t len = 0; len < delta.size(); len += 1 + len / 8) {
    MemReader reader(old_data);
    VecWriter w;
    EXPECT_FALSE(ApplyDeltaStreamed(reader, Bytes(delta.begin(), delta.begin() + len), w, &err))
        << "length " << len;
  }
}

TEST(CodecStreamed, ReaderAndWriterFailuresEndTheRebuild) {
  const Bytes old_data = Random(200000, 7), new_data = Edited(old_data, 8);
  const Bytes delta = MakeWith(old_data, new_data);
  {
    MemReader reader(old_data);
    reader.fail_from = old_data.size() / 2;
    VecWriter writer;
    std::string err;
    EXPECT_FALSE(ApplyDeltaStreamed(reader, delta, writer, &err));
    EXPECT_EQ(err, "reader failed");
  }
  for (const std::uint64_t after : {std::uint64_t{0}, std::uint64_t{100000}}) {
    MemReader reader(old_data);
    VecWriter writer;
    writer.fail_after = after;
    std::string err;
    EXPECT_FALSE(ApplyDeltaStreamed(reader, delta, writer, &err));
    EXPECT_EQ(err, "writer failed");
    EXPECT_LE(writer.written, after);
  }
}

// A child with a small address space applies deltas whose headers claim 40 GiB of output: the
// body cannot produce that, so the answer must be "corrupt", never "out of memory" (which would
// mean the claim was believed and allocated).
struct Claim {
  Bytes old_data, delta;
};

[[noreturn]] void ApplyClaimsWithLittleMemory(const std::vector<Claim>& claims) {
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = std::size_t{512} << 20;
  setrlimit(RLIMIT_AS, &lim);
  int bad = 0;
  for (const Claim& c : claims) {
    MemReader reader(c.old_data);
    VecWriter writer;
    writer.keep = false;
    std::string err;
    const bool ok = ApplyDeltaStreamed(reader, c.delta, writer, &err);
    if (ok || err.find("corrupt") == std::string::npos) {
      std::fprintf(stderr, "unexpected: %s\n", ok ? "applied" : err.c_str());
      ++bad;
    }
  }
  std::fprintf(stderr, "checked");
  std::exit(bad);
}

Bytes WithClaimedSize(const Bytes& delta, std::uint64_t size) {
  DeltaHeader h;
  std::string err;
  EXPECT_TRUE(ParseHeader(delta, &h, &err)) << err;
  h.new_size = size;
  Bytes out;
  AppendHeader(h, &out);
  out.insert(out.end(), delta.begin() + static_cast<std::ptrdiff_t>(h.body_offset), delta.end());
  return out;
}

TEST(CodecStreamed, ClaimedOutputSizeIsNeverAllocated) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes old_data = Random(100000, 9), new_data = Edited(old_data, 10);
  const std::uint64_t claim = std::uint64_t{40} << 30;
  std::vector<Claim> claims;
  claims.push_back({old_data, WithClaimedSize(MakeWith(old_data, new_data), claim)});
  claims.push_back({{}, WithClaimedSize(MakeWith({}, Random(100000, 11)), claim)});
  claims.push_back({old_data, WithClaimedSize(StoredDelta(new_data, old_data.size()), claim)});
  EXPECT_EXIT(ApplyClaimsWithLittleMemory(claims), ::testing::ExitedWithCode(0), "checked");
}

}  // namespace
}  // namespace velmora::codec
