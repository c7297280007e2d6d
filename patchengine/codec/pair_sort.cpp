// Induced sorting (the suffixes of the LMS substrings first, then the rest induced from them),
// recursive on the string of LMS substring names. The text ends in a virtual sentinel smaller
// than every symbol; each level keeps its reduced string and the next level's buckets in the free
// part of the output array, so the memory is that array plus one bit per symbol.
#include "patchengine/codec/pair_sort.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace velmora::codec {
namespace {

constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

// The text as byte pairs: symbol 0 is the sentinel, a lone last byte b is 257b + 1 and a pair
// (a, b) is 257a + b + 2, so a suffix that is a prefix of another sorts first.
struct PairText {
  const std::uint8_t* t;
  std::size_t bytes;
  std::uint32_t n;  // pairs, plus the sentinel
  std::uint32_t operator()(std::uint32_t i) const {
    if (i + 1 == n) return 0;
    const std::size_t p = std::size_t{i} * 2;
    return p + 1 < bytes ? t[p] * 257u + t[p + 1] + 2u : t[p] * 257u + 1u;
  }
};
constexpr std::uint32_t kPairAlphabet = 255 * 257 + 255 + 3;

// A reduced string of names (its last symbol, 0, is the sentinel).
struct NameText {
  const std::uint32_t* s;
  std::uint32_t operator()(std::uint32_t i) const { return s[i]; }
};

class Types {
 public:
  explicit Types(std::uint32_t n) : bits_(n / 64 + 1, 0) {}
  bool S(std::uint32_t i) const { return (bits_[i / 64] >> (i % 64)) & 1; }
  void SetS(std::uint32_t i) { bits_[i / 64] |= std::uint64_t{1} << (i % 64); }
  bool Lms(std::uint32_t i) const { return i > 0 && S(i) && !S(i - 1); }

 private:
  std::vector<std::uint64_t> bits_;
};

template <class Text>
void Buckets(const Text& s, std::uint32_t n, std::uint32_t k, std::uint32_t* bkt, bool ends) {
  std::fill(bkt, bkt + k, 0u);
  for (std::uint32_t i = 0; i < n; ++i) ++bkt[s(i)];
  std::uint32_t sum = 0;
  for (std::uint32_t c = 0; c < k; ++c) {
    sum += bkt[c];
    bkt[c] = ends ? sum : sum - bkt[c];
  }
}

template <class Text>
void Induce(const Text& s, const Types& t, std::uint32_t* sa, std::uint32_t n, std::uint32_t k,
            std::uint32_t* bkt) {
  Buckets(s, n, k, bkt, false);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = sa[i];
    if (j != kEmpty && j > 0 && !t.S(j - 1)) sa[bkt[s(j - 1)]++] = j - 1;
  }
  Buckets(s, n, k, bkt, true);
  for (std::uint32_t i = n; i-- > 0;) {
    const std::uint32_t j = sa[i];
    if (j != kEmpty && j > 0 && t.S(j - 1)) sa[--bkt[s(j - 1)]] = j - 1;
  }
}

// Sorts the n suffixes of s (n >= 2, s(n - 1) the unique smallest symbol) into sa; bkt has k
// entries.
template <class Text>
void Sort(const Text& s, std::uint32_t* sa, std::uint32_t n, std::uint32_t k, std::uint32_t* bkt) {
  Types t(n);
  t.SetS(n - 1);
  for (std::uint32_t i = n - 2; i-- > 0;) {
    const std::uint32_t a = s(i), b = s(i + 1);
    if (a < b || (a == b && t.S(i + 1))) t.SetS(i);
  }
  // Stage 1: the LMS substrings sorted.
  Buckets(s, n, k, bkt, true);
  std::fill(sa, sa + n, kEmpty);
  for (std::uint32_t i = 1; i < n; ++i) {
    if (t.Lms(i)) sa[--bkt[s(i)]] = i;
  }
  Induce(s, t, sa, n, k, bkt);
  std::uint32_t n1 = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (t.Lms(sa[i])) sa[n1++] = sa[i];
  }
  // Names: equal LMS substrings get the same one, in sorted order. No two LMS positions are
  // adjacent, so pos / 2 gives each its own slot behind the first n1 entries.
  std::fill(sa + n1, sa + n, kEmpty);
  std::uint32_t names = 0;
  std::uint32_t prev = kEmpty;
  for (std::uint32_t i = 0; i < n1; ++i) {
    const std::uint32_t pos = sa[i];
    bool diff = prev == kEmpty;
    for (std::uint32_t d = 0; !diff; ++d) {
      if (s(pos + d) != s(prev + d) || t.S(pos + d) != t.S(prev + d)) {
        diff = true;
      } else if (d > 0 && (t.Lms(pos + d) || t.Lms(prev + d))) {
        break;
      }
    }
    if (diff) {
      ++names;
      prev = pos;
    }
    sa[n1 + pos / 2] = names - 1;
  }
  for (std::uint32_t i = n, j = n; i-- > n1;) {
    if (sa[i] != kEmpty) sa[--j] = sa[i];
  }
  // Stage 2: the reduced string (at the end of sa) sorted into the first n1 entries.
  std::uint32_t* s1 = sa + n - n1;
  if (names < n1) {
    std::vector<std::uint32_t> own;
    std::uint32_t* bkt1 = sa + n1;
    if (n - 2 * n1 < names) {
      own.resize(names);
      bkt1 = own.data();
    }
    Sort(NameText{s1}, sa, n1, names, bkt1);
  } else {
    for (std::uint32_t i = 0; i < n1; ++i) sa[s1[i]] = i;
  }
  // Stage 3: the LMS suffixes in their order at their buckets' ends, the rest induced.
  for (std::uint32_t i = 1, j = 0; i < n; ++i) {
    if (t.Lms(i)) s1[j++] = i;
  }
  for (std::uint32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  std::fill(sa + n1, sa + n, kEmpty);
  Buckets(s, n, k, bkt, true);
  for (std::uint32_t i = n1; i-- > 0;) {
    const std::uint32_t j = sa[i];
    sa[i] = kEmpty;
    sa[--bkt[s(j)]] = j;
  }
  Induce(s, t, sa, n, k, bkt);
}

}  // namespace

namespace {

// The sorted even positions, in a block from malloc of (text.size() + 1) / 2 + 1 entries of
// which the first *count are used; null if memory runs out.
std::uint32_t* SortToBlock(std::span<const std::uint8_t> text, std::size_t* count) {
  const auto n = static_cast<std::uint32_t>((text.size() + 1) / 2 + 1);
  auto* sa = static_cast<std::uint32_t*>(std::malloc(std::size_t{n} * 4));
  if (sa == nullptr) return nullptr;
  try {
    std::vector<std::uint32_t> bkt(kPairAlphabet);
    Sort(PairText{text.data(), text.size(), n}, sa, n, kPairAlphabet, bkt.data());
  } catch (const std::bad_alloc&) {
    std::free(sa);
    return nullptr;
  }
  // Drop the sentinel (always first) and turn pair numbers into positions.
  for (std::size_t i = 1; i < n; ++i) sa[i - 1] = sa[i] * 2;
  *count = n - 1;
  return sa;
}

// The sorted block of `text` (null for an empty text, with `*count` zero); false when `text` is
// too long or memory ran out.
bool SortedBlock(std::span<const std::uint8_t> text, std::uint32_t** sa, std::size_t* count) {
  *sa = nullptr;
  *count = 0;
  if (text.empty()) return true;
  if (text.size() >= (std::size_t{1} << 32)) return false;
  *sa = SortToBlock(text, count);
  return *sa != nullptr;
}

}  // namespace

bool SortEvenSuffixes(std::span<const std::uint8_t> text, std::vector<std::uint32_t>* out) {
  out->clear();
  std::uint32_t* sa;
  std::size_t count;
  if (!SortedBlock(text, &sa, &count)) return false;
  if (sa == nullptr) return true;
  try {
    out->assign(sa, sa + count);
  } catch (const std::bad_alloc&) {
    std::free(sa);
    return false;
  }
  std::free(sa);
  return true;
}

bool SortEvenSuffixes(std::span<const std::uint8_t> text, PackedArray* out) {
  out->Release();
  std::uint32_t* sa;
  std::size_t count;
  if (!SortedBlock(text, &sa, &count)) return false;
  if (sa == nullptr) return true;
  try {
    out->Adopt(sa, count, PackedArray::WidthFor((text.size() - 1) / 2), 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace velmora::codec
