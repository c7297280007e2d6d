// Deflate's code tables and the checks of a dynamic block's header, for both directions of the
// token form (see deflate_bits.h).
#include "patchengine/codec/deflate_bits.h"

#include <algorithm>

#include "patchengine/codec/canonical_code.h"

namespace velmora::codec::deflate::bits {

bool CanonicalCodes(const std::uint8_t* len, unsigned n, std::uint16_t* code) {
  unsigned count[kMaxBits + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[len[s]];
  int left = 1;
  // `left` is the number of codes still free at length l: each step down doubles it and the codes
  // of that length use some up. Three codes of length 1 give 2 - 3 = -1 and are refused; two of
  // length 2 leave 2 free and pass as an incomplete code.
  for (unsigned l = 1; l <= kMaxBits; ++l) {
    left = 2 * left - static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  std::fill(code, code + n, std::uint16_t{0});
  ForEachCanonicalCode<kMaxBits>(len, n, [code](unsigned s, std::uint32_t rev, unsigned) {
    code[s] = static_cast<std::uint16_t>(rev);
  });
  return true;
}

// `n` may be at most kLitCodes, the size of the local `code`. With all lengths zero the root is 0
// bits and the single entry stays 0, so Decode fails on it.
bool BuildTable(const std::uint8_t* len, unsigned n, Table* t) {
  std::uint16_t code[kLitCodes];
  if (!CanonicalCodes(len, n, code)) return false;
  unsigned longest = 0;
  for (unsigned s = 0; s < n; ++s) longest = std::max<unsigned>(longest, len[s]);
  const unsigned root = std::min(longest, kRootBits);
  t->root = root;
  const std::uint32_t size = 1u << root;
  std::fill(t->e, t->e + size, std::uint32_t{0});
  std::fill(t->sub, t->sub + size, std::uint8_t{0});
  // Codes with the same low `root` bits share one sub-table, sized for the longest of them:
  // lengths 12 and 13 behind a 10-bit root need 3 bits, so 8 entries.
  for (unsigned s = 0; s < n; ++s) {
    if (len[s] > root) {
      std::uint8_t& b = t->sub[code[s] & (size - 1)];
      b = std::max<std::uint8_t>(b, static_cast<std::uint8_t>(len[s] - root));
    }
  }
  std::uint32_t next = size;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (t->sub[i] == 0) continue;
    t->e[i] = next << 16 | kLink | t->sub[i];
    std::fill(t->e + next, t->e + next + (1u << t->sub[i]), std::uint32_t{0});
    next += 1u << t->sub[i];
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = len[s];
    if (l == 0) continue;
    const std::uint32_t entry = s << 4 | l;
    if (l <= root) {
      // The bits above a short code belong to whatever follows it, so its entry repeats at every
      // 2^l: a 3-bit code under a 10-bit root fills 128 slots.
      for (std::uint32_t i = code[s]; i < size; i += 1u << l) t->e[i] = entry;
      continue;
    }
    const std::uint32_t link = t->e[code[s] & (size - 1)];
    std::uint32_t* sub = t->e + (link >> 16);
    for (std::uint32_t i = code[s] >> root; i < (1u << (link & 15)); i += 1u << (l - root)) {
      sub[i] = entry;
    }
  }
  return true;
}

void FixedLengths(std::uint8_t* lit, std::uint8_t* dist) {
  for (unsigned s = 0; s < kLitCodes; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::fill(dist, dist + kDistCodes, std::uint8_t{5});
}

bool ReadDynamicHeader(InBits& in, Table* scratch, std::uint8_t* lit, std::uint8_t* dist) {
  std::uint32_t hlit, hdist, hclen;
  if (!in.Take(5, &hlit) || !in.Take(5, &hdist) || !in.Take(4, &hclen)) return false;
  const unsigned nlit = hlit + 257, ndist = hdist + 1;
  // The 5-bit fields could reach 288 and 32; these limits keep every write inside `lens`.
  if (nlit > 286 || ndist > 30) return false;
  std::uint8_t cl[19] = {};
  for (unsigned i = 0; i < hclen + 4; ++i) {
    std::uint32_t v;
    if (!in.Take(3, &v)) return false;
    cl[kClOrder[i]] = static_cast<std::uint8_t>(v);
  }
  if (!BuildTable(cl, 19, scratch)) return false;
  std::uint8_t lens[286 + 30];
  unsigned n = 0;
  // Both sets of lengths form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  while (n < nlit + ndist) {
    unsigned sym;
    if (!Decode(in, *scratch, &sym)) return false;
    if (sym < 16) {
      lens[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint32_t rep;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (n == 0 || !in.Take(2, &rep)) return false;
      value = lens[n - 1];
      rep += 3;
    } else if (sym == 17) {
      if (!in.Take(3, &rep)) return false;
      rep += 3;
    } else {
      if (!in.Take(7, &rep)) return false;
      rep += 11;
    }
    // n is below the total here, so the subtraction cannot wrap, and a repeat running past the end
    // is refused before the fill.
    if (rep > nlit + ndist - n) return false;
    std::fill(lens + n, lens + n + rep, value);
    n += rep;
  }
  // Symbols beyond the transmitted counts must read as length 0, meaning unused.
  std::fill(lit, lit + kLitCodes, std::uint8_t{0});
  std::fill(dist, dist + kDistCodes, std::uint8_t{0});
  std::copy(lens, lens + nlit, lit);
  std::copy(lens + nlit, lens + nlit + ndist, dist);
  return lit[256] != 0;  // a block without an end code could never end
}

}  // namespace velmora::codec::deflate::bits
