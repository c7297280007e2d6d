// The cheapest parse of a stretch into literals and copies from earlier new content (see
// new_parse.h): a forward pass that keeps, for each position, the cheapest way found to reach
// it, and a walk back from the end.
#include "patchengine/codec/new_parse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::codec {

using namespace block;

NewPrices::NewPrices()
    : lit1_n_(256 * 256, 0),
      lit1_total_(256, 0),
      lit_n_(256, 0),
      len_n_(kNumSyms, 0),
      dist_n_(kNumSyms, 0),
      litlen_n_(kNumSyms, 0),
      lit_(256),
      len_(kNumSyms),
      dist_(kNumSyms),
      lit_p_(256) {
  for (auto& row : op_n_) std::fill(std::begin(row), std::end(row), 0u);
  Update();
}

float NewPrices::Num(const std::vector<float>& price, std::uint64_t v) {
  const NumCode c = NumToSym(v);
  return price[c.sym] + static_cast<float>(c.extra_bits);
}

float NewPrices::Literal(std::uint8_t prev, std::uint8_t b) const {
  // The byte before's own counts sharpen the order-0 estimate a little (more weight to them
  // measured worse: a stretch's literals are too few to fill 256 contexts).
  constexpr float kWeight = 100;
  const float p = (static_cast<float>(lit1_n_[prev * 256u + b]) + kWeight * lit_p_[b]) /
                  (static_cast<float>(lit1_total_[prev]) + kWeight);
  return -std::log2(p);
}

void NewPrices::SeeLiteral(std::uint8_t prev, std::uint8_t b) {
  ++lit_n_[b];
  ++lit1_n_[prev * 256u + b];
  if (++lit1_total_[prev] > 4096) {
    lit1_total_[prev] = 0;
    for (unsigned s = 0; s < 256; ++s) {
      auto& c = lit1_n_[prev * 256u + s];
      c /= 2;
      lit1_total_[prev] += c;
    }
  }
  Seen();
}

void NewPrices::SeeLitRun(unsigned ctx, std::uint64_t n) {
  ++op_n_[ctx][kOpLiteral];
  ++litlen_n_[NumToSym(n - 1).sym];
  Seen();
}

void NewPrices::SeeCopy(unsigned ctx, int rep, std::uint64_t dist, std::uint64_t len) {
  ++op_n_[ctx][rep >= 0 ? kOpNewRep0 + static_cast<unsigned>(rep) : kOpNewDist];
  ++len_n_[NumToSym(len - kMinNewCopy).sym];
  if (rep < 0) ++dist_n_[NumToSym(dist - 1).sym];
  Seen();
}

void NewPrices::Seen() {
  if (++since_ >= next_update_) {
    Update();
    since_ = 0;
    next_update_ = std::min<std::uint32_t>(next_update_ * 2, 4096);
  }
}

namespace {

// Prices of an alphabet from its counts; recent content weighs more once there are many.
void Prices(std::vector<std::uint32_t>& n, float* price) {
  double total = 0;
  for (std::uint32_t c : n) total += c;
  if (total > 65536) {
    for (auto& c : n) c = (c + 1) / 2;
    total = 0;
    for (std::uint32_t c : n) total += c;
  }
  const double denom = total + 0.5 * static_cast<double>(n.size());
  for (std::size_t s = 0; s < n.size(); ++s) {
    price[s] = static_cast<float>(std::log2(denom / (n[s] + 0.5)));
  }
}

}  // namespace

void NewPrices::Update() {
  Prices(lit_n_, lit_.data());
  for (unsigned s = 0; s < 256; ++s) lit_p_[s] = std::exp2(-lit_[s]);
  Prices(len_n_, len_.data());
  Prices(dist_n_, dist_.data());
  for (std::uint64_t l = kMinNewCopy; l < kShortLens; ++l)
    short_len_[l] = Num(len_, l - kMinNewCopy);
  for (unsigned c = 0; c < 2; ++c) {
    std::vector<std::uint32_t> n(std::begin(op_n_[c]), std::end(op_n_[c]));
    Prices(n, op_[c]);
    std::copy(n.begin(), n.end(), op_n_[c]);
  }
  // A literal run's start: the average length price so far.
  std::vector<float> lp(kNumSyms);
  Prices(litlen_n_, lp.data());
  double total = 0, bits = 0;
  for (unsigned s = 0; s < kNumSyms; ++s) {
    total += litlen_n_[s];
    bits += litlen_n_[s] * (lp[s] + static_cast<double>(NumExtraBits(s)));
  }
  lit_start_ = total > 0 ? static_cast<float>(bits / total) : 4.0f;
}

namespace {

// Positions parsed at once: bounds the parse's memory (matches end at a piece's end).
constexpr std::uint64_t kPiece = 32u << 10;
// A match this long is taken as it is, without looking at the positions it covers.
constexpr std::uint64_t kNice = 32;

struct Node {
  float cost;
  std::uint32_t lit_run;  // literals in a row that reached here (0: a copy did)
  std::uint32_t len;      // of the copy that reached here
  std::uint32_t dist;
  int rep;  // which recent distance that copy used (-1: none)
  std::uint32_t reps[3];
};

}  // namespace

void ParseNew(std::span<const std::uint8_t> data, NewMatcher& m, std::uint64_t begin,
              std::uint64_t end, const std::uint32_t (&rep)[3], unsigned ctx, NewPrices& prices,
              std::vector<NewStep>* steps) {
  steps->clear();
  std::vector<Node> node;
  std::uint32_t reps[3] = {rep[0], rep[1], rep[2]};
  std::uint32_t in_lit = 0;  // literals the piece before ended with
  unsigned first_ctx = ctx;  // op context at the piece's start
  std::vector<NewStep> back;
  for (std::uint64_t from = begin; from < end;) {
    const std::uint64_t to = std::min(end, from + kPiece);
    const std::uint64_t n = to - from;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    node.assign(n + 1, Node{kInf, 0, 0, 0, -1, {0, 0, 0}});
    node[0] = Node{0, in_lit, 0, 0, -1, {reps[0], reps[1], reps[2]}};
    for (std::uint64_t i = 0; i < n; ++i) {
      const Node& here = node[i];
      if (here.cost == kInf) continue;
      const std::uint64_t pos = from + i;
      const unsigned op_ctx = here.lit_run > 0 ? 0 : (i == 0 ? first_ctx : 1);
      // One more literal.
      {
        float c = here.cost + prices.Literal(pos > 0 ? data[pos - 1] : 0, data[pos]);
        if (here.lit_run == 0) c += prices.Op(op_ctx, kOpLiteral) + prices.LitStart();
        Node& next = node[i + 1];
        if (c < next.cost) {
          next = Node{c, here.lit_run + 1, 0, 0, -1, {here.reps[0], here.reps[1], here.reps[2]}};
        }
      }
      const Node start = here;  // node may not move, but the copies below write to later nodes
      auto offer = [&](std::uint64_t len, std::uint64_t dist, int j, float base) {
        const float c = base + prices.NewLen(len);
        Node& next = node[i + len];
        if (c < next.cost) {
          Node x{c, 0, static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(dist), j, {}};
          if (j < 0) {
            x.reps[0] = static_cast<std::uint32_t>(dist);
            x.reps[1] = start.reps[0];
            x.reps[2] = start.reps[1];
          } else {
            std::copy(std::begin(start.reps), std::end(start.reps), x.reps);
            for (int k = j; k > 0; --k) x.reps[k] = x.reps[k - 1];
            x.reps[0] = static_cast<std::uint32_t>(dist);
          }
          next = x;
        }
      };
      m.InsertUpTo(pos);
      std::uint64_t longest = 0;
      const std::uint64_t window = std::min<std::uint64_t>(pos, kHistory);
      for (int j = 0; j < 3; ++j) {
        const std::uint64_t d = start.reps[j];
        bool seen = false;
        for (int k = 0; k < j; ++k) seen |= start.reps[k] == d;
        if (seen || d == 0 || d > window) continue;
        const std::uint64_t l = m.MatchLen(pos, d, to);
        if (l < kMinNewCopy) continue;
        const float base = start.cost + prices.Op(op_ctx, kOpNewRep0 + static_cast<unsigned>(j));
        for (std::uint64_t k = kMinNewCopy; k <= std::min(l, kNice); ++k) offer(k, d, j, base);
        if (l > kNice) offer(l, d, j, base);
        longest = std::max(longest, l);
      }
      std::uint64_t shorter = kMinNewCopy;
      m.ForEach(pos, to, [&](std::uint64_t l, std::uint64_t d) {
        // (the hash of four bytes can bring up a shorter match, shorter than any copy)
        if (l < kMinNewCopy) return;
        longest = std::max(longest, l);
        // At a recent distance it was offered above, at its cheaper price.
        if (d == start.reps[0] || d == start.reps[1] || d == start.reps[2]) {
          shorter = l + 1;
          return;
        }
        const float base = start.cost + prices.Op(op_ctx, kOpNewDist) + prices.Dist(d);
        for (std::uint64_t k = shorter; k <= std::min(l, kNice); ++k) offer(k, d, -1, base);
        if (l > kNice) offer(l, d, -1, base);
        shorter = l + 1;
      });
      if (longest > kNice) {
        // Skip what the long match covers; nothing past it is reached from inside it.
        for (std::uint64_t k = i + 1; k < i + longest; ++k) node[k].cost = kInf;
        i += longest - 1;
      }
    }
    // Walk back from the piece's end.
    back.clear();
    std::uint64_t lit = 0;
    for (std::uint64_t i = n; i > 0;) {
      const Node& x = node[i];
      if (x.len == 0) {
        ++lit;
        --i;
        continue;
      }
      back.push_back({lit, x.len, x.dist});
      lit = 0;
      i -= x.len;
    }
    // Steps in order: each step's literals come before its copy, so a copy's step takes the
    // literals found before it in the walk back.
    std::uint64_t lead = lit;  // literals at the piece's start
    for (std::size_t k = back.size(); k-- > 0;) {
      const NewStep s{lead, back[k].len, back[k].dist};
      lead = back[k].lit;
      if (s.lit == 0 && !steps->empty() && steps->back().len == 0) {
        steps->back().len = s.len;
        steps->back().dist = s.dist;
      } else if (!steps->empty() && steps->back().len == 0) {
        steps->back().lit += s.lit;
        steps->back().len = s.len;
        steps->back().dist = s.dist;
      } else {
        steps->push_back(s);
      }
    }
    if (lead > 0) {
      if (!steps->empty() && steps->back().len == 0) {
        steps->back().lit += lead;
      } else {
        steps->push_back({lead, 0, 0});
      }
    }
    const Node& last = node[n];
    std::copy(std::begin(last.reps), std::end(last.reps), reps);
    in_lit = last.lit_run;
    first_ctx = in_lit > 0 ? 0 : 1;
    from = to;
  }
  // Learn what was chosen, in the order it will be coded.
  std::uint32_t r[3] = {rep[0], rep[1], rep[2]};
  unsigned c = ctx;
  std::uint64_t pos = begin;
  for (const NewStep& s : *steps) {
    if (s.lit > 0) {
      prices.SeeLitRun(c, s.lit);
      for (std::uint64_t k = 0; k < s.lit; ++k)
        prices.SeeLiteral(pos + k > 0 ? data[pos + k - 1] : 0, data[pos + k]);
      c = 0;
      pos += s.lit;
    }
    if (s.len > 0) {
      int j = -1;
      for (int k = 2; k >= 0; --k) {
        if (r[k] == s.dist) j = k;
      }
      prices.SeeCopy(c, j, s.dist, s.len);
      if (j < 0) {
        r[2] = r[1];
        r[1] = r[0];
        r[0] = static_cast<std::uint32_t>(s.dist);
      } else {
        for (int k = j; k > 0; --k) r[k] = r[k - 1];
        r[0] = static_cast<std::uint32_t>(s.dist);
      }
      c = 1;
      pos += s.len;
    }
  }
}

}  // namespace velmora::codec
