// How codec 2's encoder chooses its matcher setting: it tries both on sample windows of the new
// content and makes the whole with the better one. The windows must spread over the content
// without overlapping, and the choice must go each way on content that favours it.
#include <gtest/gtest.h>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"
#include "patchengine/codec/encode_parts.h"
#include "tests/native/codec/codec_test_support.h"

namespace velmora::codec {
namespace {

struct Lcg {
  std::uint32_t x;
  std::uint32_t operator()() { return x = x * 1664525u + 1013904223u; }
};

TEST(CodecSetting, SampleWindowsSpreadOverTheContentWithoutOverlapping) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    std::size_t n;
    std::size_t min_total, max_total;  // bytes sampled in all
  };
  const Case cases[] = {
      {1, 1, 1},
      {1000, 1000, 1000},
      {2 * kMiB, kMiB, 2 * kMiB},                     // windows that would overlap are left out
      {11 * kMiB + 12345, 4 * kMiB, 4 * kMiB},        // at least 4 MiB in all
      {49 * kMiB, 49 * kMiB / 8 - 8, 49 * kMiB / 8},  // a share of a large one
      {std::size_t{3} << 30, (std::size_t{3} << 30) / 8 - 8, (std::size_t{3} << 30) / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<Window> w = SampleWindows(c.n);
    ASSERT_FALSE(w.empty());
    std::size_t total = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      EXPECT_LT(w[k].begin, w[k].end);
      EXPECT_LE(w[k].end, c.n);
      if (k > 0) {
        EXPECT_LE(w[k - 1].end, w[k].begin);
      }
      total += w[k].end - w[k].begin;
    }
    EXPECT_GE(total, c.min_total);
    EXPECT_LE(total, c.max_total);
    // The first and the last sixteenth of the content are both sampled, and no gap between
    // windows is more than an eighth of it.
    if (c.n >= 2 * kMiB) {
      EXPECT_LT(w.front().begin, c.n / 16);
      EXPECT_GT(w.back().end, c.n - c.n / 16);
      for (std::size_t k = 1; k < w.size(); ++k) EXPECT_LT(w[k].begin - w[k - 1].end, c.n / 8);
    }
  }
  EXPECT_TRUE(SampleWindows(0).empty());
}

// Bytes from a four-letter alphabet: any two such stretches share short runs by chance.
Bytes FewLetters(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  Lcg next{seed};
  for (auto& c : b) c = static_cast<std::uint8_t>('a' + (next() >> 28) % 4);
  return b;
}

// `n` bytes of one KiB of FewLetters repeated, a letter changed every hundred bytes or so: new
// content that the old shares nothing with but runs by chance, and that repeats itself.
Bytes Repeating(std::size_t n, std::uint32_t seed) {
  const Bytes unit = FewLetters(1024, seed);
  Bytes out;
  Lcg next{seed + 1};
  while (out.size() < n) {
    const std::size_t at = out.size();
    out.insert(out.end(), unit.begin(), unit.end());
    for (std::size_t k = at + next() % 100; k < out.size(); k += 50 + next() % 100) {
      out[k] = static_cast<std::uint8_t>('a' + (next() >> 28) % 4);
    }
  }
  out.resize(n);
  return out;
}

Bytes Made(const Bytes& old_data, const Bytes& new_data, int level, std::size_t sample_from) {
  Bytes delta;
  std::string err;
  EncodeOptions o;
  o.level = level;
  o.sample_from = sample_from;
  EXPECT_TRUE(MakeDelta(old_data, new_data, &delta, &err, o)) << err;
  Bytes out(new_data.size());
  EXPECT_TRUE(ApplyDelta(old_data, delta, out, &err)) << err;
  EXPECT_EQ(out, new_data);
  return delta;
}

// Level 1 makes the delta with the first setting alone. On unrelated content the first setting's
// copies of chance runs do better (the second's delta is a few percent larger): level 9 must make
// the very same delta. On repeating content those copies break up what the new content's own
// matches would code, and the second setting does about a quarter better: level 9 must take it,
// whether it makes both settings whole or chooses on samples.
TEST(CodecSetting, TheSettingThatDoesBetterMakesTheDelta) {
  // The walk over such content is slow, and under the sanitizers it takes minutes.
  if (kSanitized) GTEST_SKIP() << "the choice of setting is not about memory safety";
  const std::size_t n = std::size_t{2} << 20;  // the size from which both settings are tried
  const Bytes old_data = FewLetters(n, 1);
  const Bytes unrelated = FewLetters(n, 2);
  const Bytes repeating = Repeating(n, 3);
  const std::size_t first = Made(old_data, repeating, 1, n).size();
  for (const std::size_t sample_from : {n, EncodeOptions{}.sample_from}) {
    SCOPED_TRACE(sample_from == n ? "on samples" : "both whole");
    EXPECT_EQ(Made(old_data, unrelated, 9, sample_from), Made(old_data, unrelated, 1, sample_from));
    EXPECT_LT(Made(old_data, repeating, 9, sample_from).size(), first - first / 10);
  }
}

}  // namespace
}  // namespace velmora::codec
