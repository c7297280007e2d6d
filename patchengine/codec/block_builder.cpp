// Writing a finished block: context groups, code tables, then the symbol and literal streams.
#include "patchengine/codec/block_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "patchengine/codec/context_groups.h"
#include "patchengine/codec/delta_format.h"
#include "patchengine/codec/prefix_code_write.h"

namespace velmora::codec::block {

// Flush passes a body and no `next`; Cost and CostWith pass no body. The counts can cover both
// builders, but the streams written at the end come from this one alone, so a body together with
// `next` would not give the joined block.
std::uint64_t BlockBuilder::Build(std::vector<std::uint8_t>* body, const BlockBuilder* next) const {
  // An estimate for choosing block ends needs fewer rounds of grouping than the block itself.
  const int rounds = body == nullptr ? 2 : 6;
  const BlockBuilder* builders[2] = {this, next};
  const std::size_t nparts = next != nullptr ? 2 : 1;
  auto each_token = [&](auto&& f) {
    for (std::size_t i = 0; i < nparts; ++i) {
      builders[i]->tokens_.ForEach(f);
    }
  };
  auto each_literal = [&](auto&& f) {
    for (std::size_t i = 0; i < nparts; ++i) {
      const BlockBuilder& b = *builders[i];
      for (std::size_t j = 0; j < b.lits_.size(); ++j) f(b.lit_prev_[j], b.lits_[j]);
    }
  };
  std::size_t stored = stored_.size();
  if (next != nullptr) stored += next->stored_.size();
  std::vector<std::vector<std::uint64_t>> freq(kTabCount);
  for (unsigned t = 0; t < kTabCount; ++t) freq[t].assign(TableAlphabet(t), 0);
  // The counts under each context byte take 256 KB; a block with too few symbols for a second
  // group (most estimates of a unit on a small file) maps every context to the first without them.
  std::uint8_t change_map[256] = {};
  {
    std::size_t n = changes_;
    if (next != nullptr) n += next->changes_;
    if (ContextGroupCount(n, kChangeGroups, 8192) > 1) {
      std::vector<std::uint32_t> h(256 * std::size_t{kChangeSyms}, 0);
      each_token([&](const Token& k) {
        // One row per preceding byte, one column per symbol. The class in k.table() is left out,
        // so all change classes share one context map, as in the decoder.
        if (k.grouped()) ++h[k.before() * std::size_t{kChangeSyms} + k.sym()];
      });
      GroupContexts(h, n, kChangeSyms, kChangeGroups, 8192, rounds, change_map);
    }
  }
  // A grouped token carries the first table of its class, and the group is added here once the map
  // is known: base table 20 and group 2 give table 22. Counting and writing must both go through
  // this, or a symbol could be written with a table that never counted it.
  auto table_of = [&](const Token& k) {
    return k.grouped() ? k.table() + change_map[k.before()] : k.table();
  };
  std::uint64_t extra = 0;
  each_token([&](const Token& k) {
    ++freq[table_of(k)][k.sym()];
    extra += k.extra_bits();
  });
  std::uint8_t map[256] = {};
  {
    std::size_t n = lits_.size();
    if (next != nullptr) n += next->lits_.size();
    if (ContextGroupCount(n, kLitContexts, 4096) > 1) {
      std::vector<std::uint32_t> h(256 * 256, 0);
      each_literal([&](std::uint8_t prev, std::uint8_t b) { ++h[prev * 256u + b]; });
      GroupContexts(h, n, 256, kLitContexts, 4096, rounds, map);
    }
  }
  // Needs the final map, since the counts are kept per group and no longer per previous byte.
  each_literal([&](std::uint8_t prev, std::uint8_t b) { ++freq[kTabLiteral + map[prev]][b]; });
  std::vector<std::uint8_t> tab, cmd, lit;
  BitWriter tw(&tab), cw(&cmd), lw(&lit);
  // The highest group in use plus one, stored less one: a map using 0 to 2 gives 3 and writes 2.
  // With a single group the map entries take zero bits.
  unsigned groups = 1;
  for (unsigned b = 0; b < 256; ++b) groups = std::max(groups, map[b] + 1u);
  tw.Put(groups - 1, kLitMapBits);
  const unsigned map_bits = groups > 1 ? SymbolBits(groups) : 0;
  for (unsigned b = 0; b < 256; ++b) tw.Put(map[b], map_bits);
  unsigned change_groups = 1;
  for (unsigned b = 0; b < 256; ++b) change_groups = std::max(change_groups, change_map[b] + 1u);
  tw.Put(change_groups - 1, kChangeMapBits);
  const unsigned change_bits = change_groups > 1 ? SymbolBits(change_groups) : 0;
  for (unsigned b = 0; b < 256; ++b) tw.Put(change_map[b], change_bits);
  std::vector<std::vector<Code>> codes(kTabCount);
  // Every table is written, used or not, in number order, because the decoder reads kTabCount
  // descriptions in that order.
  for (unsigned t = 0; t < kTabCount; ++t) codes[t] = WriteTable(freq[t], tw);
  tw.Finish();
  if (body == nullptr) {
    // The streams are never coded for an estimate: a symbol seen 100 times with a 3-bit code
    // simply adds 300 bits.
    std::uint64_t bits = tab.size() * 8 + extra + stored * 8 + 64;
    for (unsigned t = 0; t < kTabCount; ++t) {
      for (unsigned s = 0; s < freq[t].size(); ++s) bits += freq[t][s] * codes[t][s].len;
    }
    return bits;
  }
  if (std::getenv("VELMORA_BLOCK_STATS") != nullptr) {
    // Where the bits of each block go, for tuning: per table, symbols and bytes.
    std::fprintf(stderr, "block %llu: tables %zu B, extra %llu B, stored %zu B\n",
                 static_cast<unsigned long long>(out_len_), tab.size(),
                 static_cast<unsigned long long>(extra / 8), stored_.size());
    for (unsigned t = 0; t < kTabCount; ++t) {
      std::uint64_t n = 0, bits = 0;
      for (unsigned s = 0; s < freq[t].size(); ++s) {
        n += freq[t][s];
        bits += freq[t][s] * codes[t][s].len;
      }
      if (n > 0) {
        std::fprintf(stderr, "  table %u: %llu syms %llu B\n", t,
                     static_cast<unsigned long long>(n), static_cast<unsigned long long>(bits / 8));
      }
    }
  }
  tokens_.ForEach([&](const Token& k) {
    const Code c = codes[table_of(k)][k.sym()];
    cw.Put(c.bits, c.len);
    // The test also keeps grouped tokens right: their extra() holds the preceding byte, which the
    // decoder takes from its own output.
    if (k.extra_bits() > 0) cw.Put(k.extra(), k.extra_bits());
  });
  cw.Finish();
  for (std::size_t i = 0; i < lits_.size(); ++i) {
    const Code c = codes[kTabLiteral + map[lit_prev_[i]]][lits_[i]];
    lw.Put(c.bits, c.len);
  }
  lw.Finish();
  // The body may already hold earlier blocks, so only the growth is returned.
  const std::size_t before = body->size();
  WriteVarint(out_len_, body);
  // The flags byte; the decoder refuses anything but zero.
  body->push_back(0);
  const std::vector<std::uint8_t>* parts[] = {&tab, &cmd, &lit, &stored_};
  for (const auto* part : parts) WriteVarint(part->size(), body);
  // Same order as the sizes above, which are all the decoder has to split the sections.
  for (const auto* part : parts) {
    body->insert(body->end(), part->begin(), part->end());
  }
  return (body->size() - before) * 8;
}

}  // namespace velmora::codec::block
