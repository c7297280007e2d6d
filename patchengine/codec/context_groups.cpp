// The encoder's choice of context groups for literals and changes (written into each block's
// header as a map from context byte to table).
#include "patchengine/codec/context_groups.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace velmora::codec::block {

void GroupContexts(const std::vector<std::uint32_t>& h, std::size_t symbols, unsigned alphabet,
                   unsigned max_groups, std::size_t per_group, int rounds, std::uint8_t* map) {
  const std::size_t groups = ContextGroupCount(symbols, max_groups, per_group);
  for (unsigned b = 0; b < 256; ++b) map[b] = 0;
  if (groups == 1) return;
  std::uint32_t total[256] = {};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned s = 0; s < alphabet; ++s) total[b] += h[b * std::size_t{alphabet} + s];
  }
  // Each context's counts as a short list of the symbols it has.
  struct Count {
    std::uint16_t sym;
    std::uint32_t n;
  };
  // All in one array, counted first: grown list by list, they took up to twice their content.
  std::size_t start[257] = {};
  for (std::size_t i = 0; i < 256 * std::size_t{alphabet}; ++i)
    start[i / alphabet + 1] += h[i] != 0;
  for (unsigned b = 0; b < 256; ++b) start[b + 1] += start[b];
  std::vector<Count> counts;
  counts.reserve(start[256]);
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned s = 0; s < alphabet; ++s) {
      const std::uint32_t n = h[b * std::size_t{alphabet} + s];
      if (n > 0) counts.push_back({static_cast<std::uint16_t>(s), n});
    }
  }
  auto seen = [&](unsigned b) {
    return std::span<const Count>(counts).subspan(start[b], start[b + 1] - start[b]);
  };
  // Start: the most used contexts each lead a group, the rest join group 0.
  std::vector<unsigned> order(256);
  for (unsigned b = 0; b < 256; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned a, unsigned b) { return total[a] > total[b]; });
  for (std::size_t g = 1; g < groups; ++g) map[order[g]] = static_cast<std::uint8_t>(g);
  std::vector<std::uint64_t> gh(groups * alphabet);
  std::vector<double> cost(groups * alphabet);
  for (int round = 0; round < rounds; ++round) {
    std::fill(gh.begin(), gh.end(), 0);
    std::vector<std::uint64_t> sum(groups, 0);
    for (unsigned b = 0; b < 256; ++b) {
      for (const Count& c : seen(b)) gh[map[b] * std::size_t{alphabet} + c.sym] += c.n;
      sum[map[b]] += total[b];
    }
    for (std::size_t g = 0; g < groups; ++g) {
      const double denom = static_cast<double>(sum[g]) + 0.02 * alphabet;
      for (unsigned s = 0; s < alphabet; ++s) {
        cost[g * alphabet + s] =
            -std::log2((static_cast<double>(gh[g * alphabet + s]) + 0.02) / denom);
      }
    }
    for (unsigned b = 0; b < 256; ++b) {
      if (total[b] == 0) continue;
      double best = 0;
      for (std::size_t g = 0; g < groups; ++g) {
        double c = 0;
        for (const Count& x : seen(b)) c += x.n * cost[g * alphabet + x.sym];
        if (g == 0 || c < best) {
          best = c;
          map[b] = static_cast<std::uint8_t>(g);
        }
      }
    }
  }
}

}  // namespace velmora::codec::block
