// The encoder's compact position tables: packed numbers must read back as written, and the
// new-content matcher must offer exactly the same matches whether it keeps chains of every
// position or only the buckets of the hashes its searches can ask for (the deltas depend on it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "patchengine/codec/encode_parts.h"
#include "patchengine/codec/new_matcher.h"
#include "patchengine/codec/packed_array.h"

namespace velmora::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CodecPacked, NumbersReadBackAsWrittenAtEveryWidth) {
  std::mt19937 rng(17);
  for (int width = 1; width <= 32; ++width) {
    for (const std::size_t count : {1u, 2u, 7u, 8u, 9u, 100u, 5000u}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " count " << count);
      const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
      std::vector<std::uint32_t> want(count);
      for (auto& v : want) v = static_cast<std::uint32_t>(rng() & mask);
      // Set in a scattered order, over neighbours set before (all ones), as the buckets are.
      PackedArray a;
      a.Assign(count, width);
      for (std::size_t i = 0; i < count; ++i) a.Set(i, static_cast<std::uint32_t>(mask));
      std::vector<std::size_t> order(count);
      for (std::size_t i = 0; i < count; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      for (const std::size_t i : order) a.Set(i, want[i]);
      // Packed in place from words of twice the value (the halving of even positions).
      auto* words = static_cast<std::uint32_t*>(std::malloc(count * 4));
      ASSERT_NE(words, nullptr);
      for (std::size_t i = 0; i < count; ++i) {
        words[i] = width < 32 ? want[i] << 1 : want[i];
      }
      PackedArray b;
      b.Adopt(words, count, width, width < 32 ? 1 : 0);
      ASSERT_EQ(a.size(), count);
      ASSERT_EQ(b.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(a.Get(i), want[i]) << i;
        ASSERT_EQ(b.Get(i), want[i]) << i;
      }
    }
  }
  EXPECT_EQ(PackedArray::WidthFor(0), 1);
  EXPECT_EQ(PackedArray::WidthFor(1), 1);
  EXPECT_EQ(PackedArray::WidthFor(2), 2);
  EXPECT_EQ(PackedArray::WidthFor((std::uint64_t{1} << 22) - 1), 22);
  EXPECT_EQ(PackedArray::WidthFor(std::uint64_t{1} << 22), 23);
}

struct Content {
  const char* name;
  std::size_t size;
  unsigned letters;     // 0: any byte
  std::size_t period;   // > 0: the content repeats with this period, a byte changed now and then
  std::size_t stretch;  // searched stretches of this length,
  std::size_t every;    // one every this many bytes
};

Bytes Make(const Content& c) {
  std::mt19937 rng(static_cast<unsigned>(c.size));
  Bytes b(c.size);
  for (std::size_t i = 0; i < c.size; ++i) {
    if (c.period > 0 && i >= c.period && rng() % 64 != 0) {
      b[i] = b[i - c.period];
    } else {
      b[i] = static_cast<std::uint8_t>(c.letters == 0 ? rng() : rng() % c.letters * 11);
    }
  }
  return b;
}

// Every match offered at every searched position, in order, found walking forward as the parse
// does.
std::vector<std::uint64_t> Offers(const Bytes& data, NewMatcher& m,
                                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& at) {
  std::vector<std::uint64_t> out;
  for (const auto& [begin, end] : at) {
    for (std::uint64_t pos = begin; pos < end; pos += 1 + pos % 3) {
      m.InsertUpTo(pos);
      const std::uint64_t limit = std::min<std::uint64_t>(data.size(), pos + 300);
      m.ForEach(pos, limit, [&](std::uint64_t len, std::uint64_t dist) {
        out.push_back(pos);
        out.push_back(len);
        out.push_back(dist);
      });
    }
  }
  return out;
}

class LayoutTest : public ::testing::TestWithParam<Content> {};

TEST_P(LayoutTest, BucketsOfferWhatChainsOffer) {
  const Content& c = GetParam();
  const Bytes data = Make(c);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
  for (std::uint64_t b = c.stretch; b < data.size(); b += c.every) {
    stretches.push_back({b, std::min<std::uint64_t>(data.size(), b + c.stretch)});
  }
  auto each = [&](auto&& mark) {
    for (const auto& [b, e] : stretches) mark(b, e);
  };
  NewMatcher chains(data, each, NewMatcher::Layout::kChains);
  NewMatcher buckets(data, each, NewMatcher::Layout::kBuckets);
  NewMatcher smaller(data, each);
  const std::vector<std::uint64_t> want = Offers(data, chains, stretches);
  EXPECT_EQ(Offers(data, buckets, stretches), want);
  EXPECT_EQ(Offers(data, smaller, stretches), want);
  // The offers are real and there are some, so that the comparison means something.
  ASSERT_GT(want.size(), 3u * stretches.size());
  for (std::size_t k = 0; k < want.size(); k += 3) {
    const std::uint64_t pos = want[k], len = want[k + 1], dist = want[k + 2];
    ASSERT_TRUE(dist >= 1 && dist <= std::min<std::uint64_t>(pos, block::kHistory));
    ASSERT_EQ(std::memcmp(data.data() + pos, data.data() + pos - dist, len), 0);
  }
}

// Few letters make long chains (the depth limit decides); a period makes the same distance come
// up again; in noise past the window, hashes that collide by chance are far enough apart for the
// window to end the walk; in tiny content the last searched positions have no four bytes after
// them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTest,
    ::testing::Values(Content{"noise", 200000, 0, 0, 5000, 15000},
                      Content{"few_letters", 60000, 3, 0, 700, 2100},
                      Content{"periodic", 300000, 0, 4096, 2000, 6000},
                      Content{"periodic_few_letters", 100000, 5, 333, 1000, 3000},
                      Content{"past_the_window", (std::size_t{9} << 20) / 2, 0, 0, 2000, 500000},
                      Content{"tiny", 9, 1, 0, 3, 9}),
    [](const ::testing::TestParamInfo<Content>& i) { return std::string(i.param.name); });

// The body walk asks the matcher about the stretches as it merges them, short copies folded in:
// the matcher must be told the same stretches, or the buckets miss what the walk then searches
// for (the delta stays valid, only larger). New code holds short pieces of the old, each again
// later after the same bytes, so that searches inside a folded piece find the earlier one.
TEST(CodecLayout, BodyIsTheSameWithEitherLayout) {
  std::mt19937 rng(23);
  Bytes old_data(1 << 16);
  for (auto& b : old_data) b = static_cast<std::uint8_t>(rng());
  Bytes new_data;
  std::uint64_t lit = 0;
  auto literals = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) new_data.push_back(static_cast<std::uint8_t>(rng()));
    lit += n;
  };
  literals(64);
  InstructionList list;
  Instruction pending{0, 0, lit};  // the first carries only literals
  struct Piece {
    std::size_t at, from, len, before;
  };
  std::vector<Piece> earlier;
  while (new_data.size() < 200000) {
    const bool again = !earlier.empty() && rng() % 2 == 0;
    Piece p = again ? earlier[rng() % earlier.size()]
                    : Piece{0, rng() % (old_data.size() - 32), 3 + rng() % 14, 4 + rng() % 12};
    if (again) {
      // The bytes before the earlier piece, then the piece: a match of new content through it.
      const Bytes lead(new_data.begin() + static_cast<std::ptrdiff_t>(p.at - p.before),
                       new_data.begin() + static_cast<std::ptrdiff_t>(p.at));
      new_data.insert(new_data.end(), lead.begin(), lead.end());
      pending.lit += lead.size();
    } else {
      literals(p.before);
      pending.lit += p.before;
    }
    list.Add(pending);
    p.at = new_data.size();
    new_data.insert(new_data.end(), old_data.begin() + static_cast<std::ptrdiff_t>(p.from),
                    old_data.begin() + static_cast<std::ptrdiff_t>(p.from + p.len));
    if (!again) earlier.push_back(p);
    lit = 0;
    literals(1 + rng() % 20);
    pending = Instruction{static_cast<std::int64_t>(p.from) - static_cast<std::int64_t>(p.at),
                          p.len, lit};
  }
  list.Add(pending);
  for (const std::uint64_t short_copy : {4u, 8u, 16u}) {
    SCOPED_TRACE(testing::Message() << "short copies up to " << short_copy);
    Bytes chains, buckets;
    EncodeBlockBody(old_data, new_data, list, short_copy, &chains, NewMatcher::Layout::kChains);
    EncodeBlockBody(old_data, new_data, list, short_copy, &buckets, NewMatcher::Layout::kBuckets);
    ASSERT_FALSE(chains.empty());
    EXPECT_EQ(buckets, chains);
  }
}

}  // namespace
}  // namespace velmora::codec
