// The decoder's prefix-code tables: every entry of a table must name the symbol whose code the
// low bits of its index begin with, for codes of every shape a block can describe (lengths with
// none between them, one length only, the longest allowed), and malformed descriptions must be
// refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "patchengine/codec/block_bits.h"
#include "patchengine/codec/block_format.h"
#include "patchengine/codec/prefix_code_write.h"

namespace velmora::codec::block {
namespace {

// A table description in the form ReadTable takes: not a one-symbol table, then each length in
// four bits (no runs of zeros).
std::vector<std::uint8_t> Describe(const std::vector<std::uint8_t>& len) {
  std::vector<std::uint8_t> out;
  BitWriter w(&out);
  w.Put(0, 1);
  for (const std::uint8_t l : len) w.Put(l, 4);
  w.Finish();
  return out;
}

// Reads `desc` into a room filled with junk first (the table must not depend on what was there)
// and checks every entry of the period against the codes the lengths give.
void ExpectTableOfCodes(const std::vector<std::uint8_t>& desc, std::vector<std::uint8_t> len) {
  const auto alphabet = static_cast<unsigned>(len.size());
  std::vector<std::uint16_t> room(1u << kMaxCodeLen, 0xabcd);
  BitReader r(desc);
  TableRef t;
  bool zero = true;
  ASSERT_TRUE(ReadTable(r, alphabet, room.data(), &t, &zero));
  ASSERT_FALSE(zero);
  unsigned longest = 0;
  for (const std::uint8_t l : len) longest = std::max<unsigned>(longest, l);
  ASSERT_EQ(t.mask + 1, 1u << longest);
  std::vector<std::uint32_t> rev(alphabet);
  ForEachCanonicalCode<kMaxCodeLen>(
      len.data(), alphabet, [&rev](unsigned s, std::uint32_t code, unsigned) { rev[s] = code; });
  for (std::uint32_t i = 0; i <= t.mask; ++i) {
    const unsigned s = t.e[i] >> 4, l = t.e[i] & 15;
    ASSERT_LT(s, alphabet) << "at " << i;
    ASSERT_EQ(l, len[s]) << "at " << i;
    ASSERT_EQ(i & ((1u << l) - 1), rev[s]) << "at " << i;
  }
}

struct LengthCase {
  const char* name;
  std::vector<std::uint8_t> len;
};

TEST(CodecTable, EveryEntryNamesTheSymbolItsBitsBeginWith) {
  std::vector<std::uint8_t> every(12);  // 1, 2, ..., 11, 11
  for (unsigned s = 0; s < 11; ++s) every[s] = static_cast<std::uint8_t>(s + 1);
  every[11] = 11;
  std::vector<std::uint8_t> flat(256, 8);
  const std::vector<LengthCase> cases = {
      {"two symbols", {1, 0, 0, 1}},
      {"no code of two bits", {3, 1, 3, 3, 3}},
      {"no code of three bits", {2, 4, 2, 4, 4, 2, 4}},
      {"only long codes after a short one", {1, 0, 11, 11, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"every length", every},
      {"one length for all", flat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTableOfCodes(Describe(c.len), c.len);
  }
}

// Codes the encoder makes from counts of every spread, as a block would carry them.
TEST(CodecTable, CodesFromTheEncodersCountsReadBack) {
  std::mt19937 rng(7);
  for (const unsigned alphabet : {12u, 172u, 256u, 301u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << alphabet << " symbols, round " << round);
      std::vector<std::uint64_t> freq(alphabet);
      // Skewed counts, some symbols unused: long codes and runs of zero lengths.
      for (auto& f : freq) f = rng() % 3 == 0 ? 0 : (std::uint64_t{1} << (rng() % 20)) + rng() % 7;
      freq[rng() % alphabet] += 1;
      freq[rng() % alphabet] += 1;
      std::vector<std::uint8_t> desc;
      BitWriter w(&desc);
      const std::vector<Code> codes = WriteTable(freq, w);
      w.Finish();
      std::vector<std::uint8_t> len(alphabet);
      unsigned used = 0;
      for (unsigned s = 0; s < alphabet; ++s) {
        len[s] = codes[s].len;
        used += len[s] != 0;
      }
      if (used < 2) continue;  // the one-symbol form, not a table of codes
      ExpectTableOfCodes(desc, len);
    }
  }
}

TEST(CodecTable, DescriptionsOfNoCompleteCodeAreRefused) {
  const std::vector<LengthCase> cases = {
      {"over full", {1, 1, 1}},
      {"under full", {1, 2, 0, 0}},
      {"one code only", {1, 0, 0}},
      {"under full at the longest length", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> room(1u << kMaxCodeLen);
    const std::vector<std::uint8_t> desc = Describe(c.len);
    BitReader r(desc);
    TableRef t;
    bool zero = false;
    EXPECT_FALSE(ReadTable(r, static_cast<unsigned>(c.len.size()), room.data(), &t, &zero));
  }
}

}  // namespace
}  // namespace velmora::codec::block
