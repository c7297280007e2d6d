// Round trips of the delta codec on varied content, and its handling of damaged deltas: every
// truncation and corruption must be refused or rebuild the right bytes, never touch memory outside
// the buffers (the same tests run in a sanitizer build to show that).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"
#include "patchengine/codec/delta_format.h"
#include "tests/codec_samples/sample_content.h"
#include "tests/native/codec/codec_test_support.h"

namespace velmora::codec {
namespace {

Bytes Text(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"update ",  "patch ",   "file ",   "the ",    "of ", "version ",
                                "system\n", "Velmora ", "binary ", "delta, ", "and "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Bytes whose value is geometric (half as likely for each step up) around a base that the byte
// before picks: literals with codes of every length up to the longest, in several contexts.
Bytes SkewedBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  std::uint8_t prev = 0;
  for (auto& x : b) {
    unsigned k = 0;
    while (k < 40 && (rng() & 1) != 0) ++k;
    x = prev = static_cast<std::uint8_t>((prev & 0xE0) * 3 + k * 7);
  }
  return b;
}

// Applies random edits of the kinds a new build makes: replaced bytes, insertions, deletions.
Bytes Edit(Bytes b, int edits, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const std::size_t at = rng() % b.size();
    const std::size_t len = 1 + rng() % 64;
    switch (rng() % 3) {
      case 0:
        for (std::size_t i = at; i < std::min(b.size(), at + len); ++i) b[i] ^= rng() | 1;
        break;
      case 1: {
        const Bytes ins = Noise(len, static_cast<std::uint32_t>(rng()));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
        break;
      }
      default:
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + len)));
    }
  }
  return b;
}

Bytes SelfExecutable() {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Code-like content: blocks of filler with 32-bit relative targets after 0xE8, as a compiler
// leaves them; `shift` moves every target, as code placed after an insertion would see.
Bytes CallSites(std::size_t count, std::uint32_t shift, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 7; ++k) b.push_back(static_cast<std::uint8_t>(0x40 + (rng() % 16)));
    const std::uint32_t target = 0x1000 + static_cast<std::uint32_t>(rng() % 50000) + shift;
    b.push_back(0xE8);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(target >> (8 * k)));
  }
  return b;
}

// Random stretches, each followed by a repeat of what came a short way before it (1 to 48 bytes
// back, 4 to 48 long, so repeats overlap what they write): copies from the new content at every
// short distance, the ones a decoder copies in fixed pieces and the ones it must not.
Bytes NearRepeats(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b = Noise(64, seed);
  while (b.size() < n) {
    const std::size_t dist = 1 + rng() % 48, len = 4 + rng() % 45;
    for (std::size_t i = 0; i < len; ++i) b.push_back(b[b.size() - dist]);
    for (std::size_t i = 0, k = 1 + rng() % 6; i < k; ++i)
      b.push_back(static_cast<std::uint8_t>(rng()));
  }
  return b;
}

// New code with short pieces of the old content in it (3 to 14 bytes, as unrelated code shares by
// chance) between random stretches that partly repeat earlier ones: the encoder folds the shorter
// pieces into the stretches around them and parses those against the new content.
Bytes ShortOldPieces(const Bytes& old_data, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const std::size_t from = rng() % (old_data.size() - 16), len = 3 + rng() % 12;
    b.insert(b.end(), old_data.begin() + static_cast<std::ptrdiff_t>(from),
             old_data.begin() + static_cast<std::ptrdiff_t>(from + len));
    for (std::size_t i = 0, k = 1 + rng() % 24; i < k; ++i)
      b.push_back(static_cast<std::uint8_t>(rng()));
    if (b.size() > 200 && rng() % 2 == 0) {
      const std::size_t dist = 1 + rng() % 200, rep = 4 + rng() % 20;
      for (std::size_t i = 0; i < rep; ++i) b.push_back(b[b.size() - dist]);
    }
  }
  return b;
}

Bytes Make(const Bytes& old_data, const Bytes& new_data, int codec = EncodeOptions{}.codec) {
  Bytes delta;
  std::string err;
  EXPECT_TRUE(MakeDelta(old_data, new_data, &delta, &err, EncodeOptions{.codec = codec})) << err;
  return delta;
}

// Both codecs the encoder writes: each must keep refusing what it cannot rebuild.
constexpr CodecId kWritten[] = {CodecId::kRange, CodecId::kBlock};

// Applies a delta that may be damaged; returns false if it was refused.
bool TryApply(const Bytes& old_data, const Bytes& delta, Bytes* out, std::string* err) {
  std::uint64_t size = 0;
  if (!DeltaOutputSize(delta, &size, err)) return false;
  if (size > (std::uint64_t{1} << 26)) {
    *err = "implausible size";
    return false;
  }
  out->assign(size, 0);
  return ApplyDelta(old_data, delta, *out, err);
}

struct RoundTripCase {
  const char* name;
  Bytes old_data;
  Bytes new_data;
};

std::vector<RoundTripCase> RoundTripCases() {
  const Bytes text = Text(200000, 3);
  const Bytes exe = SelfExecutable();
  Bytes zeros(3 << 20, 0);
  Bytes zeros_edited = zeros;
  zeros_edited[12345] = 7;
  zeros_edited.insert(zeros_edited.begin() + 2000000, 100000, 0xFF);
  return {
      {"both empty", {}, {}},
      {"empty old", {}, text},
      {"empty new", text, {}},
      {"identical", text, text},
      {"unrelated random", Noise(50000, 1), Noise(70000, 2)},
      {"edited random", Noise(300000, 4), Edit(Noise(300000, 4), 200, 5)},
      {"edited text", text, Edit(text, 300, 6)},
      {"executable edited", exe, Edit(exe, 100, 7)},
      {"executable from nothing", {}, exe},
      {"huge runs", zeros, zeros_edited},
      {"run against random", Noise(100000, 8), Bytes(100000, 0x5A)},
      {"shifted calls", CallSites(20000, 0, 9), CallSites(20000, 0x40, 9)},
      {"repeats a short way back", Noise(20000, 15), NearRepeats(200000, 16)},
      {"short old pieces in new code", text, ShortOldPieces(text, 300000, 17)},
      {"short random pieces in new code", Noise(50000, 18),
       ShortOldPieces(Noise(50000, 18), 200000, 19)},
      // Past the size where the larger files' settings take over, which fold longer copies.
      {"short old pieces in much new code", text, ShortOldPieces(text, 2500000, 20)},
      {"skewed literals from nothing", {}, SkewedBytes(300000, 21)},
      {"one byte", {1}, {2}},
      {"three bytes into four", {1, 2, 3}, {1, 2, 3, 4}},
  };
}

TEST(CodecRoundTrip, RebuildsNewContentExactly) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    if (kSanitized && c.new_data.size() + c.old_data.size() > 500000) continue;
    const Bytes delta = Make(c.old_data, c.new_data);
    Bytes out;
    std::string err;
    ASSERT_TRUE(TryApply(c.old_data, delta, &out, &err)) << err;
    EXPECT_TRUE(out == c.new_data);
  }
}

TEST(CodecRoundTrip, SmallWhereContentIsShared) {
  if (kSanitized) GTEST_SKIP() << "sizes are checked in the plain build";
  const Bytes exe = SelfExecutable();
  EXPECT_LT(Make(exe, exe).size(), 64u);
  Bytes zeros(3 << 20, 0), edited = zeros;
  edited[1000000] = 1;
  EXPECT_LT(Make(zeros, edited).size(), 64u);
  // A few edits cost a little each, not a share of the file.
  EXPECT_LT(Make(exe, Edit(exe, 20, 11)).size(), 20u * 120 + 200);
  // Every call target moved by the same amount: remembered value changes make this cheap.
  // Codec 2's prefix codes spend at least a bit on a decision that is nearly always the same,
  // so its bound is a bit per call site; codec 1's adaptive coder goes below that.
  const Bytes calls = CallSites(20000, 0, 12), moved = CallSites(20000, 0x1234, 12);
  EXPECT_LT(Make(calls, moved, 1).size(), 2000u);
  EXPECT_LT(Make(calls, moved, 2).size(), 20000u / 8 + 400);
  // With nothing to copy, text still compresses.
  const Bytes text = Text(200000, 13);
  EXPECT_LT(Make({}, text).size(), text.size() / 2);
}

TEST(CodecRoundTrip, LowerLevelTriesOneSettingAndStillRebuilds) {
  const Bytes exe = SelfExecutable();
  const Bytes new_data = Edit(exe, 50, 24);
  Bytes fast, best;
  std::string err;
  ASSERT_TRUE(MakeDelta(exe, new_data, &fast, &err, EncodeOptions{.level = 1})) << err;
  ASSERT_TRUE(MakeDelta(exe, new_data, &best, &err)) << err;
  EXPECT_LE(best.size(), fast.size());
  Bytes out;
  ASSERT_TRUE(TryApply(exe, fast, &out, &err)) << err;
  EXPECT_TRUE(out == new_data);
}

TEST(CodecRoundTrip, IncompressibleContentIsStored) {
  const Bytes r = Noise(10000, 14);
  const Bytes delta = Make({}, r);
  EXPECT_EQ(delta[0], static_cast<std::uint8_t>(CodecId::kStored));
  EXPECT_LT(delta.size(), r.size() + 32);
}

TEST(CodecHeader, RejectsWhatItCannotRead) {
  const Bytes old_data = Text(5000, 15), new_data = Edit(old_data, 10, 16);
  const Bytes delta = Make(old_data, new_data);
  Bytes out;
  std::string err;

  Bytes unknown = delta;
  unknown[0] = 0x7F;
  EXPECT_FALSE(TryApply(old_data, unknown, &out, &err));
  EXPECT_NE(err.find("unknown codec id 127"), std::string::npos) << err;

  Bytes version = delta;
  version[1] = 99;
  EXPECT_FALSE(TryApply(old_data, version, &out, &err));
  EXPECT_NE(err.find("version"), std::string::npos) << err;

  Bytes wrong_old = old_data;
  wrong_old.push_back(0);
  EXPECT_FALSE(TryApply(wrong_old, delta, &out, &err));
  EXPECT_NE(err.find("old content"), std::string::npos) << err;

  std::uint64_t size = 0;
  ASSERT_TRUE(DeltaOutputSize(delta, &size, &err));
  Bytes small(size - 1);
  EXPECT_FALSE(ApplyDelta(old_data, delta, small, &err));
}

TEST(CodecHeader, WrongOldContentOfTheRightSizeIsCaught) {
  const Bytes old_data = Text(20000, 18), new_data = Edit(old_data, 10, 19);
  const Bytes delta = Make(old_data, new_data);
  Bytes other = old_data;
  other[5000] ^= 0x20;
  Bytes out;
  std::string err;
  EXPECT_FALSE(TryApply(other, delta, &out, &err));
  EXPECT_NE(err.find("checksum"), std::string::npos) << err;
}

// Damaged deltas: refused, or (where the damage happens not to matter) still the right output.
void ExpectRefusedOrRight(const Bytes& old_data, const Bytes& new_data, const Bytes& damaged) {
  Bytes out;
  std::string err;
  if (TryApply(old_data, damaged, &out, &err)) {
    ASSERT_TRUE(out == new_data);
  } else {
    ASSERT_FALSE(err.empty());
  }
}

TEST(CodecDamage, EveryTruncationIsRefused) {
  const Bytes exe = SelfExecutable();
  const Bytes old_data(exe.begin(), exe.begin() + std::min<std::size_t>(exe.size(), 60000));
  const Bytes new_data = Edit(old_data, 40, 20);
  for (const CodecId id : kWritten) {
    SCOPED_TRACE(static_cast<int>(id));
    const Bytes delta = Make(old_data, new_data, static_cast<int>(id));
    ASSERT_EQ(delta[0], static_cast<std::uint8_t>(id));
    for (std::size_t len = 0; len < delta.size(); ++len) {
      Bytes cut(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(len));
      Bytes out;
      std::string err;
      ASSERT_FALSE(TryApply(old_data, cut, &out, &err)) << "length " << len;
    }
    Bytes longer = delta;
    longer.push_back(0);
    Bytes out;
    std::string err;
    EXPECT_FALSE(TryApply(old_data, longer, &out, &err));
  }
}

TEST(CodecDamage, EveryByteCorruptionIsRefusedOrHarmless) {
  const Bytes old_data = CallSites(300, 0, 21);
  Bytes new_data = Edit(CallSites(300, 0x20, 21), 8, 22);
  for (const CodecId id : kWritten) {
    SCOPED_TRACE(static_cast<int>(id));
    const Bytes delta = Make(old_data, new_data, static_cast<int>(id));
    ASSERT_EQ(delta[0], static_cast<std::uint8_t>(id));
    for (std::size_t i = 0; i < delta.size(); ++i) {
      for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
        Bytes bad = delta;
        bad[i] ^= mask;
        ExpectRefusedOrRight(old_data, new_data, bad);
      }
    }
  }
}

// Random mutations of valid deltas, for a bounded time.
TEST(CodecDamage, RandomMutationsNeverMisbehave) {
  std::mt19937 rng(23);
  const Bytes exe = SelfExecutable();
  const Bytes base(exe.begin(), exe.begin() + std::min<std::size_t>(exe.size(), 20000));
  struct Pair {
    Bytes old_data, new_data, delta;
  };
  std::vector<Pair> pairs;
  for (std::uint32_t s = 0; s < 4; ++s) {
    Pair p{base, Edit(base, 10 + 10 * static_cast<int>(s), 30 + s), {}};
    if (s == 3) p.old_data.clear();
    p.delta = Make(p.old_data, p.new_data);
    pairs.push_back(std::move(p));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const Pair& p = pairs[rng() % pairs.size()];
    Bytes bad = p.delta;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !bad.empty(); ++e) {
      const std::size_t at = rng() % bad.size();
      switch (rng() % 4) {
        case 0:
          bad[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<std::uint8_t>(rng()));
          break;
        case 2:
          bad.erase(bad.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          bad.resize(at);
      }
    }
    ExpectRefusedOrRight(p.old_data, p.new_data, bad);
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
}

TEST(CodecSpeed, AppliesMegabytesQuickly) {
  if (kSanitized) GTEST_SKIP() << "speed is measured in the plain build";
  const Bytes old_data = Edit(Noise(8 << 20, 40), 2000, 41);
  const Bytes new_data = Edit(old_data, 2000, 42);
  const Bytes delta = Make(old_data, new_data);
  Bytes out(new_data.size());
  std::string err;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ApplyDelta(old_data, delta, out, &err)) << err;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_TRUE(out == new_data);
  // About 10 ms here; the bound only catches a decoder that became byte-by-byte slow.
  EXPECT_LT(ms, 1000);
}

// The engine polls the user through the progress function while it rebuilds a large file, so the
// calls must keep coming at a steady pace of output through every kind of body (long plain
// copies, copies with many changes, literals, stored content), and a false answer must end the
// rebuild at once.
struct ProgressCase {
  const char* name;
  Bytes old_data, new_data, delta;
};

// Made once, at a low level: the encoder costs far more than the rebuilds under test.
const std::vector<ProgressCase>& ProgressCases() {
  static const std::vector<ProgressCase> cases = [] {
    Bytes zeros(2 << 20, 0);
    Bytes one_change = zeros;
    one_change[1 << 20] = 1;
    const Bytes base = Noise(1 << 20, 50);
    Bytes changed = base;
    for (std::size_t i = 0; i < changed.size(); i += 61) changed[i] ^= 0x21;
    std::vector<ProgressCase> v = {
        {"long plain copies", zeros, one_change, {}},
        {"copies with many changes", base, changed, {}},
        {"literals", {}, Text(512 << 10, 52), {}},
        {"stored", {}, Noise(512 << 10, 53), {}},
    };
    std::string err;
    for (auto& c : v) {
      EXPECT_TRUE(MakeDelta(c.old_data, c.new_data, &c.delta, &err, EncodeOptions{.level = 1}))
          << err;
    }
    return v;
  }();
  return cases;
}

TEST(CodecProgress, CallsComeEveryIntervalOfOutput) {
  for (const auto& c : ProgressCases()) {
    SCOPED_TRACE(c.name);
    const Bytes& delta = c.delta;
    Bytes out(c.new_data.size());
    std::vector<std::uint64_t> seen;
    std::string err;
    ASSERT_TRUE(ApplyDelta(c.old_data, delta, out, &err, [&](std::uint64_t done) {
      seen.push_back(done);
      return true;
    })) << err;
    EXPECT_TRUE(out == c.new_data);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), out.size());
    std::uint64_t before = 0;
    for (std::uint64_t done : seen) {
      ASSERT_GE(done, before);
      // One interval, plus the step that crossed it.
      ASSERT_LE(done - before, 2 * kProgressInterval + kProgressCodedWeight) << "at " << done;
      before = done;
    }
  }
}

TEST(CodecProgress, FalseStopsTheRebuildAtOnce) {
  for (const auto& c : ProgressCases()) {
    SCOPED_TRACE(c.name);
    const Bytes& delta = c.delta;
    Bytes out(c.new_data.size());
    std::size_t all = 0;
    std::string err;
    ASSERT_TRUE(ApplyDelta(c.old_data, delta, out, &err, [&](std::uint64_t) { return ++all; }));
    ASSERT_GE(all, 3u);
    // The first call, one in the middle and the last (the checksum pass over a complete output).
    for (const std::size_t stop_at : {std::size_t{1}, all / 2, all}) {
      SCOPED_TRACE(stop_at);
      std::size_t calls = 0;
      err.clear();
      EXPECT_FALSE(ApplyDelta(c.old_data, delta, out, &err,
                              [&](std::uint64_t) { return ++calls < stop_at; }));
      EXPECT_EQ(calls, stop_at);
      EXPECT_EQ(err, kDeltaStopped);
    }
  }
}

// The build tool gets running out of memory as an error it can report, not an exception or a
// crash. The child limits its address space so the match index of a large old content (two bytes
// per old byte, beside the 100 MiB of the old content itself) cannot be had.
[[noreturn]] void EncodeWithLittleMemory() {
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = std::size_t{256} << 20;
  setrlimit(RLIMIT_AS, &lim);
  const Bytes old_data(std::size_t{100} << 20, 1);
  const Bytes new_data(1000, 2);
  Bytes delta;
  std::string err;
  const bool ok = MakeDelta(old_data, new_data, &delta, &err);
  std::fprintf(stderr, "%s", err.c_str());
  std::exit(ok ? 1 : 0);
}

TEST(CodecLimits, OutOfMemoryWhileEncodingIsAnError) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EncodeWithLittleMemory(), ::testing::ExitedWithCode(0), "out of memory");
}

// The checksum folds 64 bytes at a time where the CPU can and finishes the rest with zlib: every
// length around the fold boundaries, any start value and any split of the content must give
// zlib's CRC-32 exactly.
TEST(CodecChecksum, AgreesWithZlibAtEveryLengthStartAndSplit) {
  const Bytes data = Noise(4096 + 77, 31);
  const std::uint32_t starts[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x12345678u};
  for (std::size_t n = 0; n <= 400; ++n) {
    for (const std::uint32_t start : starts) {
      const auto want =
          static_cast<std::uint32_t>(crc32(start, data.data() + 3, static_cast<uInt>(n)));
      ASSERT_EQ(Crc32Extend(start, std::span(data).subspan(3, n)), want) << n << " from " << start;
    }
  }
  const auto whole =
      static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(Crc32(data), whole);
  for (const std::size_t cut : {1u, 15u, 63u, 64u, 65u, 1000u, 4096u}) {
    const std::uint32_t a = Crc32Extend(0, std::span(data).first(cut));
    EXPECT_EQ(Crc32Extend(a, std::span(data).subspan(cut)), whole) << cut;
  }
}

// Deltas kept in tests/codec_samples/ were made by an earlier build: they must still apply, so a
// change to the format cannot slip in without a new codec id or version. With
// VELMORA_WRITE_SAMPLES=1 the test writes them afresh instead.
TEST(CodecSamples, KeptDeltasStillApply) {
  const std::string dir = std::string(VELMORA_SOURCE_DIR) + "/tests/codec_samples/";
  for (const auto& s : samples::Samples()) {
    SCOPED_TRACE(s.file);
    if (std::getenv("VELMORA_WRITE_SAMPLES") != nullptr) {
      const Bytes delta = Make(s.old_data, s.new_data, s.codec);
      std::ofstream(dir + s.file, std::ios::binary)
          .write(reinterpret_cast<const char*>(delta.data()),
                 static_cast<std::streamsize>(delta.size()));
    }
    std::ifstream f(dir + s.file, std::ios::binary);
    ASSERT_TRUE(f.good());
    const Bytes delta((std::istreambuf_iterator<char>(f)), {});
    ASSERT_FALSE(delta.empty());
    EXPECT_EQ(delta[0], s.codec);
    Bytes out;
    std::string err;
    ASSERT_TRUE(TryApply(s.old_data, delta, &out, &err)) << err;
    EXPECT_TRUE(out == s.new_data);
  }
}

}  // namespace
}  // namespace velmora::codec
