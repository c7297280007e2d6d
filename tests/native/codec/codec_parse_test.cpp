// The parse of stretches with no old match into literals and copies from earlier new content:
// its steps must rebuild the stretch exactly from what the decoder has, and must find the copies
// that content with repeats offers. Also what the block coder's choices rest on: the prices the
// parse learns, and when a block's context bytes get tables of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "patchengine/codec/block_format.h"
#include "patchengine/codec/context_groups.h"
#include "patchengine/codec/new_matcher.h"
#include "patchengine/codec/new_parse.h"

namespace velmora::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  std::size_t size;
  std::size_t begin;   // of the parsed stretch; it ends at size
  std::size_t noise;   // random bytes between repeats (0: all random)
  std::size_t repeat;  // bytes copied from `back` bytes earlier after each noise stretch
  std::size_t back;
  double min_copied, max_copied;  // share of the stretch the copies must cover
  unsigned letters = 256;         // of the noise: few letters make four-byte hashes collide
};

Bytes Make(const Case& c) {
  Bytes b(c.size);
  std::uint32_t x = 12345;
  auto rnd = [&] {
    x = x * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>((x >> 24) % c.letters);
  };
  for (std::size_t i = 0; i < c.size;) {
    for (std::size_t k = 0; k < c.noise && i < c.size; ++k) b[i++] = rnd();
    if (c.noise == 0) {
      b[i++] = rnd();
      continue;
    }
    for (std::size_t k = 0; k < c.repeat && i < c.size; ++k, ++i) {
      b[i] = i >= c.back ? b[i - c.back] : rnd();
    }
  }
  return b;
}

class ParseNewTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseNewTest, StepsRebuildTheStretchFromWhatCameBefore) {
  const Case& c = GetParam();
  const Bytes data = Make(c);
  NewPrices prices;
  std::vector<NewStep> steps;
  const std::uint32_t rep[3] = {1, 2, 4};
  // The second time with the prices the first one taught.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    NewMatcher m(data);
    ParseNew(data, m, c.begin, c.size, rep, 1, prices, &steps);
    Bytes out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.begin));
    std::size_t copied = 0;
    for (const NewStep& s : steps) {
      ASSERT_TRUE(s.lit > 0 || s.len > 0);
      ASSERT_LE(out.size() + s.lit, c.size);
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(out.size()),
                 data.begin() + static_cast<std::ptrdiff_t>(out.size() + s.lit));
      if (s.len == 0) continue;
      ASSERT_GE(s.len, block::kMinNewCopy);
      ASSERT_GE(s.dist, 1u);
      ASSERT_LE(s.dist, std::min<std::uint64_t>(out.size(), block::kHistory));
      ASSERT_LE(out.size() + s.len, c.size);
      for (std::uint64_t k = 0; k < s.len; ++k) out.push_back(out[out.size() - s.dist]);
      copied += s.len;
    }
    ASSERT_EQ(out, data);
    const double share = static_cast<double>(copied) / static_cast<double>(c.size - c.begin);
    EXPECT_GE(share, c.min_copied);
    EXPECT_LE(share, c.max_copied);
  }
}

// Each repeat sits after noise, so the copies' share is repeat / (noise + repeat) at best.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNewTest,
    ::testing::Values(Case{"noise_only", 20000, 0, 0, 0, 0, 0.0, 0.01},
                      Case{"short_repeats_near", 20000, 0, 40, 12, 300, 0.15, 0.24},
                      Case{"short_repeats_far", 60000, 0, 40, 12, 50000, 0.03, 0.06},
                      Case{"same_distance_again", 30000, 0, 6, 10, 4000, 0.4, 0.63},
                      Case{"stretch_starts_late", 30000, 17000, 20, 30, 9000, 0.45, 0.61},
                      Case{"long_repeats_across_pieces", 200000, 0, 3, 5000, 70000, 0.6, 1.0},
                      Case{"few_letters", 40000, 0, 30, 9, 700, 0.2, 1.0, 16}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Small contents of few letters, whose four-byte hashes collide often (a candidate sharing only a
// byte or two comes up before longer ones): every copy must still be a whole, exact one.
TEST(ParseNew, CopiesStayWholeWhereHashesCollide) {
  std::uint32_t x = 99;
  for (int seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    const std::size_t size = 200 + static_cast<std::size_t>(seed) * 7;
    Bytes data(size);
    const unsigned letters = 3 + static_cast<unsigned>(seed % 6) * 2;
    for (auto& b : data) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>((x >> 24) % letters * 37);
    }
    NewMatcher m(data);
    NewPrices prices;
    std::vector<NewStep> steps;
    const std::uint32_t rep[3] = {1, 2, 4};
    ParseNew(data, m, 0, size, rep, 0, prices, &steps);
    std::uint64_t at = 0;
    for (const NewStep& s : steps) {
      at += s.lit;
      if (s.len == 0) continue;
      ASSERT_GE(s.len, block::kMinNewCopy) << "at " << at;
      ASSERT_TRUE(s.dist >= 1 && s.dist <= at);
      for (std::uint64_t k = 0; k < s.len; ++k) ASSERT_EQ(data[at + k], data[at + k - s.dist]);
      at += s.len;
    }
    ASSERT_EQ(at, size);
  }
}

// The literal counts under each byte before are kept in 16 bits: however many literals one context
// sees, its prices must keep following what it sees (no count may wrap), and switch when the
// content does.
TEST(NewPrices, LiteralPricesFollowLongRunsUnderOneByte) {
  NewPrices prices;
  struct Run {
    std::uint8_t b;       // seen after byte 7, `times` times
    std::uint32_t times;  // well past what 16 bits count
  };
  const Run runs[] = {{9, 150000}, {11, 90000}, {9, 70000}};
  for (const Run& r : runs) {
    const std::uint8_t other = r.b == 9 ? 11 : 9;
    for (std::uint32_t i = 1; i <= r.times; ++i) {
      prices.SeeLiteral(7, r.b);
      if (i % 5000 == 0 && i >= 15000) {
        SCOPED_TRACE(testing::Message() << "byte " << int{r.b} << ", " << i << " seen");
        ASSERT_LT(prices.Literal(7, r.b), 0.1f);
        ASSERT_GT(prices.Literal(7, other), 3.0f);
      }
    }
  }
  // A context that saw nothing is priced from all literals, not from byte 7's.
  EXPECT_LT(prices.Literal(8, 9), prices.Literal(8, 200));
}

// A block skips gathering its context counts when ContextGroupCount says one group: that must be
// exactly when the grouping would map every context to the first, and from the first symbol on
// that makes a second group, two contexts whose symbols differ must get tables of their own.
TEST(ContextGroups, OneGroupExactlyWhereTheGroupingMakesNoOther) {
  constexpr unsigned kAlphabet = 4;
  constexpr std::size_t kPerGroup = 100;
  const std::size_t cases[] = {0, 1, 150, 199, 200, 201, 399, 400, 5000};
  for (const std::size_t symbols : cases) {
    SCOPED_TRACE(symbols);
    // Context 1 only ever sees symbol 0, context 2 symbol 3, half the symbols each.
    std::vector<std::uint32_t> h(256 * kAlphabet, 0);
    h[1 * kAlphabet + 0] = static_cast<std::uint32_t>(symbols - symbols / 2);
    h[2 * kAlphabet + 3] = static_cast<std::uint32_t>(symbols / 2);
    std::uint8_t map[256];
    block::GroupContexts(h, symbols, kAlphabet, 4, kPerGroup, 6, map);
    const std::size_t groups = block::ContextGroupCount(symbols, 4, kPerGroup);
    bool all_first = true;
    for (const std::uint8_t g : map) {
      all_first = all_first && g == 0;
      ASSERT_LT(g, groups);
    }
    EXPECT_EQ(all_first, groups == 1);
    if (groups > 1) {
      EXPECT_NE(map[1], map[2]);
    }
  }
}

}  // namespace
}  // namespace velmora::codec
