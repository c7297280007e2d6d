// Prefix codes for codec 2's block tables, built from each block's own symbol counts.
#include "patchengine/codec/prefix_code_write.h"

#include <algorithm>
#include <queue>

#include "patchengine/codec/block_format.h"

namespace velmora::codec::block {
namespace {

// Code lengths of a prefix code for `freq`, none longer than kMaxCodeLen. Counts are halved until
// the plain construction fits, which costs next to nothing on real data.
std::vector<std::uint8_t> CodeLengths(std::vector<std::uint64_t> freq) {
  const std::size_t n = freq.size();
  std::vector<std::uint8_t> len(n, 0);
  for (;;) {
    using Node = std::pair<std::uint64_t, std::size_t>;
    // On equal weights the lower node id comes out first, so the same counts give the same lengths
    // on every run.
    std::priority_queue<Node, std::vector<Node>, std::greater<>> q;
    std::vector<std::size_t> parent;
    for (std::size_t s = 0; s < n; ++s) {
      if (freq[s] > 0) {
        q.push({freq[s], parent.size()});
        parent.push_back(s);  // leaf: remembers its symbol for now
      }
    }
    if (q.size() < 2) return len;
    const std::size_t leaves = parent.size();
    std::vector<std::size_t> up(leaves, 0);
    while (q.size() > 1) {
      const Node a = q.top();
      q.pop();
      const Node b = q.top();
      q.pop();
      const std::size_t id = up.size();
      up.push_back(0);
      up[a.second] = id;
      up[b.second] = id;
      q.push({a.first + b.first, id});
    }
    const std::size_t root = up.size() - 1;
    std::vector<unsigned> depth(up.size(), 0);
    // A node is numbered after both its children, so going down from the root finds each parent's
    // depth already set.
    for (std::size_t i = root; i-- > 0;) depth[i] = depth[up[i]] + 1;
    unsigned longest = 0;
    for (std::size_t i = 0; i < leaves; ++i) longest = std::max(longest, depth[i]);
    if (longest <= static_cast<unsigned>(kMaxCodeLen)) {
      for (std::size_t i = 0; i < leaves; ++i) len[parent[i]] = static_cast<std::uint8_t>(depth[i]);
      return len;
    }
    // Rounding up keeps a used symbol at 1 or more, so none loses its code: 5 becomes 3, then 2,
    // then 1.
    for (auto& f : freq) {
      if (f > 0) f = (f + 1) / 2;
    }
  }
}

}  // namespace

std::vector<Code> WriteTable(const std::vector<std::uint64_t>& freq, BitWriter& w) {
  const auto alphabet = static_cast<unsigned>(freq.size());
  std::vector<Code> codes(alphabet, Code{0, 0});
  const std::vector<std::uint8_t> len = CodeLengths(freq);
  unsigned used = 0, any = 0;
  for (unsigned s = 0; s < alphabet; ++s) {
    if (freq[s] > 0) {
      ++used;
      any = s;
    }
  }
  // With one symbol or none, all returned codes have length 0. No symbols at all and symbol 0
  // alone are written alike, as the bits 1 and 0.
  if (used < 2) {
    w.Put(1, 1);
    if (any == 0) {
      w.Put(0, 1);
    } else {
      w.Put(1, 1);
      w.Put(any, SymbolBits(alphabet));
    }
    return codes;
  }
  w.Put(0, 1);
  for (unsigned s = 0; s < alphabet;) {
    if (len[s] == 0) {
      // A run stops at 273 because 273 - 18 = 255 is the most eight bits hold: 300 zeros become 14
      // with 255, then 14 with 9.
      unsigned z = 1;
      while (s + z < alphabet && len[s + z] == 0 && z < 273) ++z;
      if (z >= 18) {
        w.Put(14, 4);
        w.Put(z - 18, 8);
        s += z;
        continue;
      }
      if (z >= 2) {
        w.Put(13, 4);
        w.Put(z - 2, 4);
        s += z;
        continue;
      }
    }
    // A lone zero also lands here. Lengths share these four bits with the run markers 13 and 14,
    // so kMaxCodeLen must stay below 13.
    w.Put(len[s], 4);
    ++s;
  }
  // The codes follow from the lengths alone, so the table carries nothing else.
  ForEachCanonicalCode<kMaxCodeLen>(
      len.data(), alphabet, [&codes](unsigned s, std::uint32_t rev, unsigned l) {
        codes[s] = Code{static_cast<std::uint16_t>(rev), static_cast<std::uint8_t>(l)};
      });
  return codes;
}

}  // namespace velmora::codec::block
