// Anchors: a rolling hash over 32-byte windows; the windows whose hash has its sample bits zero
// (one in 32 on average, chosen by content, so old and new sample the same places) are indexed.
#include "patchengine/codec/anchors.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora::codec {
namespace {

constexpr std::size_t kWindow = 32;
constexpr std::uint64_t kMul = 0x100000001B3ull;
constexpr std::uint64_t kSampleMask = 31ull << 40;
constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

std::uint64_t PowOut() {
  std::uint64_t p = 1;
  for (std::size_t i = 1; i < kWindow; ++i) p *= kMul;
  return p;
}

class Rolling {
 public:
  explicit Rolling(const std::uint8_t* d) {
    for (std::size_t i = 0; i < kWindow; ++i) h_ = h_ * kMul + d[i] + 1;
  }
  // Moves the window one byte on: `out` leaves it, `in` enters.
  void Roll(std::uint8_t out, std::uint8_t in) { h_ = (h_ - (out + 1ull) * kOut) * kMul + in + 1; }
  std::uint64_t h() const { return h_; }
  bool Sampled() const { return (h_ & kSampleMask) == 0; }

 private:
  static inline const std::uint64_t kOut = PowOut();
  std::uint64_t h_ = 0;
};

}  // namespace

bool FindAnchors(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
                 std::vector<Anchor>* anchors) {
  anchors->clear();
  if (old_data.size() < kWindow || new_data.size() < kWindow || old_data.size() >= kEmpty) {
    return true;
  }
  // About one window in 32 is sampled; the table is kept at most half full.
  std::size_t slots = 1;
  while (slots < old_data.size() / 32 * 2 + 2) slots *= 2;
  std::vector<std::uint32_t> table;
  try {
    table.assign(slots, kEmpty);
  } catch (const std::exception&) {
    return false;
  }
  const std::size_t mask = slots - 1;
  auto slot_of = [&](std::uint64_t h) {
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  };
  {
    Rolling r(old_data.data());
    for (std::size_t p = 0;; ++p) {
      if (r.Sampled()) {
        std::size_t s = slot_of(r.h());
        std::size_t probes = 0;
        while (table[s] != kEmpty && probes++ < 8) s = (s + 1) & mask;
        if (table[s] == kEmpty) table[s] = static_cast<std::uint32_t>(p);
      }
      if (p + kWindow >= old_data.size()) break;
      r.Roll(old_data[p], old_data[p + kWindow]);
    }
  }
  const std::uint8_t* o = old_data.data();
  const std::uint8_t* n = new_data.data();
  std::size_t covered = 0;  // new content up to here belongs to an anchor already
  std::int64_t last_off = 0;
  auto grow = [&](std::size_t j, std::size_t p) {
    std::size_t b = 0;
    while (j - b > covered && p - b > 0 && n[j - b - 1] == o[p - b - 1]) ++b;
    std::size_t f = 0;
    const std::size_t max = std::min(new_data.size() - j, old_data.size() - p);
    while (f < max && n[j + f] == o[p + f]) ++f;
    if (b + f < kAnchorMin) return std::size_t{0};
    anchors->push_back({j - b, b + f, static_cast<std::int64_t>(p) - static_cast<std::int64_t>(j)});
    last_off = anchors->back().off;
    return j + f;
  };
  std::size_t j = 0;
  while (j + kWindow <= new_data.size()) {
    Rolling r(n + j);
    std::size_t next = 0;
    for (;;) {
      if (r.Sampled()) {
        // The alignment of the last anchor first: after an edit the content usually goes on there.
        const std::int64_t q = static_cast<std::int64_t>(j) + last_off;
        if (q >= 0 && static_cast<std::size_t>(q) + kWindow <= old_data.size() &&
            std::memcmp(n + j, o + q, kWindow) == 0) {
          next = grow(j, static_cast<std::size_t>(q));
        }
        for (std::size_t s = slot_of(r.h()), probes = 0;
             next == 0 && table[s] != kEmpty && probes < 8; s = (s + 1) & mask, ++probes) {
          if (std::memcmp(n + j, o + table[s], kWindow) == 0) next = grow(j, table[s]);
        }
        if (next != 0) break;
      }
      if (j + kWindow >= new_data.size()) {
        j = new_data.size();
        break;
      }
      r.Roll(n[j], n[j + kWindow]);
      ++j;
    }
    if (next == 0) break;
    covered = j = next;
  }
  return true;
}

std::vector<SuffixMatcher::Piece> Uncovered(std::size_t old_size,
                                            const std::vector<Anchor>& anchors) {
  std::vector<SuffixMatcher::Piece> used;
  for (const Anchor& a : anchors) {
    const auto b = static_cast<std::size_t>(static_cast<std::int64_t>(a.new_start) + a.off);
    used.push_back({b, b + a.len});
  }
  std::sort(used.begin(), used.end(),
            [](const auto& x, const auto& y) { return x.begin < y.begin; });
  std::vector<SuffixMatcher::Piece> gaps;
  std::size_t at = 0;
  for (const auto& u : used) {
    if (u.begin > at) gaps.push_back({at, u.begin});
    at = std::max(at, u.end);
  }
  if (at < old_size) gaps.push_back({at, old_size});
  return gaps;
}

}  // namespace velmora::codec
