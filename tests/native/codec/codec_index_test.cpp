// The encoder's match index: the even suffixes sorted by pair_sort must come in exactly the order
// a full suffix sort gives them (libdivsufsort serves as the reference), and the matcher built on
// them must find matches that start at odd positions as well as at even ones.
#include <divsufsort.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "patchengine/codec/pair_sort.h"
#include "patchengine/codec/suffix_matcher.h"

namespace velmora::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::uint32_t> EvenByFullSort(const Bytes& t) {
  std::vector<saidx_t> sa(t.size());
  if (!t.empty()) divsufsort(t.data(), sa.data(), static_cast<saidx_t>(t.size()));
  std::vector<std::uint32_t> even;
  for (const saidx_t p : sa) {
    if (p % 2 == 0) even.push_back(static_cast<std::uint32_t>(p));
  }
  return even;
}

// Texts that stress the sort: tiny ones, one symbol repeated (every suffix a prefix of the one
// before), short periods, a two-letter alphabet (deep recursion), bytes 0 and 255 next to each
// other (pair symbols at the ends of the alphabet), and noise.
Bytes Text(int kind, std::size_t n, std::mt19937& rng) {
  Bytes t(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0:
        t[i] = 0;
        break;
      case 1:
        t[i] = 255;
        break;
      case 2:
        t[i] = static_cast<std::uint8_t>("abcab"[i % 5]);
        break;
      case 3:
        t[i] = static_cast<std::uint8_t>(rng() % 2);
        break;
      case 4:
        t[i] = rng() % 2 ? 0 : 255;
        break;
      case 5:
        t[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 1 : 0);
        break;
      default:
        t[i] = static_cast<std::uint8_t>(rng());
        break;
    }
  }
  return t;
}

TEST(CodecIndex, EvenSuffixesComeInTheOrderOfAFullSort) {
  std::mt19937 rng(7);
  for (int kind = 0; kind <= 6; ++kind) {
    for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 17u, 64u, 257u, 1000u, 4097u, 100000u}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << n);
      const Bytes t = Text(kind, n, rng);
      std::vector<std::uint32_t> even;
      ASSERT_TRUE(SortEvenSuffixes(t, &even));
      EXPECT_EQ(even, EvenByFullSort(t));
      // The packed form the matcher keeps: the same positions, halved.
      PackedArray packed;
      ASSERT_TRUE(SortEvenSuffixes(t, &packed));
      ASSERT_EQ(packed.size(), even.size());
      for (std::size_t i = 0; i < even.size(); ++i) ASSERT_EQ(packed.Get(i) * 2, even[i]) << i;
    }
  }
}

TEST(CodecIndex, RandomShortTextsOfSmallAlphabets) {
  std::mt19937 rng(11);
  for (int round = 0; round < 800; ++round) {
    const std::size_t n = rng() % 300;
    const unsigned alphabet = 1 + rng() % 3;
    Bytes t(n);
    for (auto& b : t) b = static_cast<std::uint8_t>(rng() % alphabet);
    std::vector<std::uint32_t> even;
    ASSERT_TRUE(SortEvenSuffixes(t, &even));
    ASSERT_EQ(even, EvenByFullSort(t)) << "round " << round;
  }
}

// Old content of noise (every match of 12 bytes is unique in it), large enough for the two-byte
// table; a target copied from each position must be found there at its full length, at odd
// positions too, and with or without the cursor of a walk along the new content.
TEST(CodecIndex, MatchesAtOddAndEvenPositionsAreFoundWhole) {
  std::mt19937 rng(3);
  const Bytes old_data = Text(6, 300000, rng);
  SuffixMatcher m;
  std::string err;
  ASSERT_TRUE(m.Build(old_data, &err)) << err;
  for (const std::size_t at : {0u, 1u, 2u, 3u, 4097u, 150000u, 150001u, 299987u, 299988u}) {
    for (const std::size_t len : {12u, 40u}) {
      SCOPED_TRACE(testing::Message() << "at " << at << " len " << len);
      const std::size_t take = std::min(len, old_data.size() - at);
      Bytes target(old_data.begin() + static_cast<std::ptrdiff_t>(at),
                   old_data.begin() + static_cast<std::ptrdiff_t>(at + take));
      target.push_back(static_cast<std::uint8_t>(old_data[(at + take) % old_data.size()] ^ 1));
      std::size_t where = 0;
      EXPECT_EQ(m.Longest(target, &where), take);
      EXPECT_EQ(where, at);
    }
  }
  // A walk: new content that is old content with a byte changed every 1000 bytes; at every
  // position the match found must really be there, and where one of at least 8 bytes exists
  // it is found.
  Bytes new_data(old_data.begin() + 1001, old_data.begin() + 60001);
  for (std::size_t i = 500; i < new_data.size(); i += 1000) new_data[i] ^= 0x5A;
  SuffixMatcher::Cursor cursor;
  for (std::size_t i = 0; i < new_data.size(); ++i) {
    const std::span<const std::uint8_t> target = std::span(new_data).subspan(i);
    std::size_t where = 0;
    const std::size_t len = m.Longest(target, &where, &cursor);
    ASSERT_LE(where + len, old_data.size());
    ASSERT_EQ(std::memcmp(old_data.data() + where, target.data(), len), 0) << i;
    if (i % 1000 == 500) continue;
    // The copy of the old content that new content i is runs to the next changed byte.
    std::size_t changed = i - i % 1000 + 500;
    if (changed < i) changed += 1000;
    const std::size_t expected = std::min(changed, new_data.size()) - i;
    if (expected >= 8) {
      ASSERT_GE(len, expected) << i;
    }
  }
}

TEST(CodecIndex, MatchesStayInsideTheirPiece) {
  std::mt19937 rng(5);
  const Bytes old_data = Text(6, 200000, rng);
  SuffixMatcher m;
  std::string err;
  // Two pieces, the second starting at an even position of the joined text; a target spanning
  // the end of a piece must stop there.
  ASSERT_TRUE(m.Build(old_data, {{1000, 51000}, {100000, 150000}}, &err)) << err;
  for (const std::size_t at : {50950u, 50951u, 1000u, 1001u, 100001u, 149990u}) {
    SCOPED_TRACE(at);
    const Bytes target(old_data.begin() + static_cast<std::ptrdiff_t>(at),
                       old_data.begin() + static_cast<std::ptrdiff_t>(at + 100));
    std::size_t where = 0;
    const std::size_t len = m.Longest(target, &where);
    const std::size_t piece_end = at < 51000 ? 51000 : 150000;
    EXPECT_EQ(where, at);
    EXPECT_EQ(len, std::min<std::size_t>(100, piece_end - at));
  }
  // The last byte of the first piece followed by the second piece's content: the second's
  // first suffix, one byte back, would start in the first piece; a match found must be real.
  Bytes target{old_data[50999]};
  target.insert(target.end(), old_data.begin() + 100000, old_data.begin() + 100100);
  std::size_t where = 0;
  const std::size_t len = m.Longest(target, &where);
  ASSERT_LE(where + len, old_data.size());
  EXPECT_EQ(std::memcmp(old_data.data() + where, target.data(), len), 0);
  EXPECT_LT(len, 12u);
}

}  // namespace
}  // namespace velmora::codec
