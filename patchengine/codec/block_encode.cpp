// Writing a codec 2 body: the matcher's instructions become symbols of the block's tables
// (mirroring the decoder's state step by step), then each block gets prefix codes built from its
// own symbol counts.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>

#include "patchengine/codec/block_format.h"
#include "patchengine/codec/encode_parts.h"
#include "patchengine/codec/new_matcher.h"
#include "patchengine/codec/new_parse.h"

namespace velmora::codec {
namespace {

using namespace block;
using Bytes = std::span<const std::uint8_t>;

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>* out) : out_(out) {}
  void Put(std::uint64_t v, unsigned n) {
    // n <= 56 bits at a time.
    acc_ |= v << bits_;
    bits_ += n;
    while (bits_ >= 8) {
      out_->push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void Finish() {
    if (bits_ > 0) out_->push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    bits_ = 0;
  }

 private:
  std::vector<std::uint8_t>* out_;
  std::uint64_t acc_ = 0;
  unsigned bits_ = 0;
};

// Code lengths of a prefix code for `freq`, none longer than kMaxCodeLen. Counts are halved until
// the plain construction fits, which costs next to nothing on real data.
std::vector<std::uint8_t> CodeLengths(std::vector<std::uint64_t> freq) {
  const std::size_t n = freq.size();
  std::vector<std::uint8_t> len(n, 0);
  for (;;) {
    using Node = std::pair<std::uint64_t, std::size_t>;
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
    for (std::size_t i = root; i-- > 0;) depth[i] = depth[up[i]] + 1;
    unsigned longest = 0;
    for (std::size_t i = 0; i < leaves; ++i) longest = std::max(longest, depth[i]);
    if (longest <= static_cast<unsigned>(kMaxCodeLen)) {
      for (std::size_t i = 0; i < leaves; ++i) len[parent[i]] = static_cast<std::uint8_t>(depth[i]);
      return len;
    }
    for (auto& f : freq) {
      if (f > 0) f = (f + 1) / 2;
    }
  }
}

struct Code {
  std::uint16_t bits;  // reversed, ready for the low-first stream
  std::uint8_t len;
};

// Writes the description of a code over `freq` (the form the decoder's ReadTable takes) and
// returns the codes.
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
    w.Put(len[s], 4);
    ++s;
  }
  ForEachCanonicalCode(len.data(), alphabet, [&codes](unsigned s, std::uint32_t rev, unsigned l) {
    codes[s] = Code{static_cast<std::uint16_t>(rev), static_cast<std::uint8_t>(l)};
  });
  return codes;
}

void PutVarint(std::uint64_t v, std::vector<std::uint8_t>* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<std::uint8_t>(v));
}

// Groups the 256 values of a context byte into at most `max_groups` tables for the symbols seen
// under them (`h`: the count of each symbol under each context, 256 x alphabet; `symbols` in
// all): a few rounds of moving each context to the group whose counts code its symbols cheapest.
// Fewer groups for fewer symbols (`per_group` each), since each table costs its description.
void GroupContexts(const std::vector<std::uint32_t>& h, std::size_t symbols, unsigned alphabet,
                   unsigned max_groups, std::size_t per_group, int rounds, std::uint8_t* map) {
  const std::size_t groups = std::clamp<std::size_t>(symbols / per_group, 1, max_groups);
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
  std::vector<std::vector<Count>> seen(256);
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned s = 0; s < alphabet; ++s) {
      const std::uint32_t n = h[b * std::size_t{alphabet} + s];
      if (n > 0) seen[b].push_back({static_cast<std::uint16_t>(s), n});
    }
  }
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
      for (const Count& c : seen[b]) gh[map[b] * std::size_t{alphabet} + c.sym] += c.n;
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
        for (const Count& x : seen[b]) c += x.n * cost[g * alphabet + x.sym];
        if (g == 0 || c < best) {
          best = c;
          map[b] = static_cast<std::uint8_t>(g);
        }
      }
    }
  }
}

// Symbols of one block, before the codes are known.
class BlockBuilder {
 public:
  void Sym(unsigned table, unsigned sym, unsigned extra_bits = 0, std::uint64_t extra = 0) {
    tokens_.push_back(Token::Plain(table, sym, extra_bits, extra));
  }
  // A change symbol of class `cls`; its group comes from `before`, the output byte before it.
  void Change(unsigned cls, unsigned before, unsigned sym) {
    tokens_.push_back(Token::Grouped(kTabChange + cls * kChangeGroups, before, sym));
  }
  void Num(unsigned table, std::uint64_t v) {
    const NumCode c = NumToSym(v);
    Sym(table, c.sym, c.extra_bits, c.extra);
  }
  // A literal and the output byte before it (its context).
  void Literal(std::uint8_t prev, std::uint8_t b) {
    lits_.push_back(b);
    lit_prev_.push_back(prev);
  }
  void Stored(Bytes b) { stored_.insert(stored_.end(), b.begin(), b.end()); }
  void Produced(std::uint64_t n) { out_len_ += n; }
  std::uint64_t produced() const { return out_len_; }

  // Writes the block to `body` and empties the builder.
  void Flush(std::vector<std::uint8_t>* body) {
    if (out_len_ == 0) return;
    Build(body);
    tokens_.clear();
    lits_.clear();
    lit_prev_.clear();
    stored_.clear();
    out_len_ = 0;
  }

  // Bits the block would take as it stands, tables included; with `next` joined to it.
  std::uint64_t Cost() const { return out_len_ == 0 ? 0 : Build(nullptr); }
  std::uint64_t CostWith(const BlockBuilder& next) const { return Build(nullptr, &next); }

  // Takes the symbols of `o`, which comes right after this block's.
  void Append(const BlockBuilder& o) {
    tokens_.insert(tokens_.end(), o.tokens_.begin(), o.tokens_.end());
    lits_.insert(lits_.end(), o.lits_.begin(), o.lits_.end());
    lit_prev_.insert(lit_prev_.end(), o.lit_prev_.begin(), o.lit_prev_.end());
    stored_.insert(stored_.end(), o.stored_.begin(), o.stored_.end());
    out_len_ += o.out_len_;
  }

  void Clear() {
    tokens_.clear();
    lits_.clear();
    lit_prev_.clear();
    stored_.clear();
    out_len_ = 0;
  }

 private:
  // Chooses the context groups and the codes; writes the block when `body` is set, and returns
  // its size in bits either way. With `next` (an estimate only), the block is this one and
  // `next` joined, without making the joined copy.
  std::uint64_t Build(std::vector<std::uint8_t>* body, const BlockBuilder* next = nullptr) const {
    // An estimate for choosing block ends needs fewer rounds of grouping than the block itself.
    const int rounds = body == nullptr ? 2 : 6;
    const BlockBuilder* builders[2] = {this, next};
    const std::size_t nparts = next != nullptr ? 2 : 1;
    auto each_token = [&](auto&& f) {
      for (std::size_t i = 0; i < nparts; ++i) {
        for (const Token& k : builders[i]->tokens_) f(k);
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
    std::uint8_t change_map[256];
    {
      std::vector<std::uint32_t> h(256 * std::size_t{kChangeSyms}, 0);
      std::size_t n = 0;
      each_token([&](const Token& k) {
        if (k.grouped()) {
          ++h[k.before() * std::size_t{kChangeSyms} + k.sym()];
          ++n;
        }
      });
      GroupContexts(h, n, kChangeSyms, kChangeGroups, 8192, rounds, change_map);
    }
    auto table_of = [&](const Token& k) {
      return k.grouped() ? k.table() + change_map[k.before()] : k.table();
    };
    std::uint64_t extra = 0;
    each_token([&](const Token& k) {
      ++freq[table_of(k)][k.sym()];
      extra += k.extra_bits();
    });
    std::uint8_t map[256];
    {
      std::vector<std::uint32_t> h(256 * 256, 0);
      std::size_t n = 0;
      each_literal([&](std::uint8_t prev, std::uint8_t b) {
        ++h[prev * 256u + b];
        ++n;
      });
      GroupContexts(h, n, 256, kLitContexts, 4096, rounds, map);
    }
    each_literal([&](std::uint8_t prev, std::uint8_t b) { ++freq[kTabLiteral + map[prev]][b]; });
    std::vector<std::uint8_t> tab, cmd, lit;
    BitWriter tw(&tab), cw(&cmd), lw(&lit);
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
    for (unsigned t = 0; t < kTabCount; ++t) codes[t] = WriteTable(freq[t], tw);
    tw.Finish();
    if (body == nullptr) {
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
                       static_cast<unsigned long long>(n),
                       static_cast<unsigned long long>(bits / 8));
        }
      }
    }
    for (const Token& k : tokens_) {
      const Code c = codes[table_of(k)][k.sym()];
      cw.Put(c.bits, c.len);
      if (k.extra_bits() > 0) cw.Put(k.extra(), k.extra_bits());
    }
    cw.Finish();
    for (std::size_t i = 0; i < lits_.size(); ++i) {
      const Code c = codes[kTabLiteral + map[lit_prev_[i]]][lits_[i]];
      lw.Put(c.bits, c.len);
    }
    lw.Finish();
    const std::size_t before = body->size();
    PutVarint(out_len_, body);
    body->push_back(0);
    const std::vector<std::uint8_t>* parts[] = {&tab, &cmd, &lit, &stored_};
    for (const auto* part : parts) PutVarint(part->size(), body);
    for (const auto* part : parts) {
      body->insert(body->end(), part->begin(), part->end());
    }
    return (body->size() - before) * 8;
  }

  // One symbol in eight bytes (the encoder's largest store): table 8 bits, symbol 9, extra bit
  // count 6, grouped 1, then 40 bits of extra (a number's symbol leaves at most 37) or, for a
  // grouped symbol (a change: the table moves by the group of `before`), `before`.
  class Token {
   public:
    static Token Plain(unsigned table, unsigned sym, unsigned extra_bits, std::uint64_t extra) {
      return Token{table | sym << 8 | std::uint64_t{extra_bits} << 17 | extra << 24};
    }
    static Token Grouped(unsigned table, unsigned before, unsigned sym) {
      return Token{table | sym << 8 | std::uint64_t{1} << 23 | std::uint64_t{before} << 24};
    }
    unsigned table() const { return v_ & 0xFF; }
    unsigned sym() const { return (v_ >> 8) & 0x1FF; }
    unsigned extra_bits() const { return (v_ >> 17) & 0x3F; }
    bool grouped() const { return (v_ >> 23) & 1; }
    unsigned before() const { return static_cast<unsigned>(v_ >> 24) & 0xFF; }
    std::uint64_t extra() const { return v_ >> 24; }

   private:
    explicit Token(std::uint64_t v) : v_(v) {}
    std::uint64_t v_;
  };
  static_assert(kTabCount <= 256 && kRunSyms <= 512 && kChangeSyms <= 512 && kNumBits <= 40);
  std::vector<Token> tokens_;
  std::vector<std::uint8_t> lits_, lit_prev_, stored_;
  std::uint64_t out_len_ = 0;
};

// Blocks are made of units, each ending after the instruction that takes it past kUnitOutput;
// a unit joins the block before it when one set of tables codes both in fewer bits (content
// that changes character, from code to data, say, gets tables of its own). A block ends at
// kBlockOutput at the latest, which bounds the encoder's memory.
constexpr std::uint64_t kUnitOutput = 128u << 10;
constexpr std::uint64_t kBlockOutput = 4u << 20;

class BodyEncoder {
 public:
  BodyEncoder(Bytes old_data, Bytes new_data, std::vector<std::uint8_t>* body)
      : old_(old_data), new_(new_data), body_(body) {}

  void Copy(std::int64_t off, std::uint64_t copy) {
    const std::uint64_t start = npos_;
    if (off == st_.align) {
      b_.Sym(kTabOp + op_ctx_, kOpOldSame);
    } else {
      int j = -1;
      for (int i = 2; i >= 0; --i) {
        if (st_.rep_align[i] == off) j = i;
      }
      if (j >= 0) {
        b_.Sym(kTabOp + op_ctx_, kOpOldRep0 + static_cast<unsigned>(j));
      } else {
        const bool up = off > st_.align;
        b_.Sym(kTabOp + op_ctx_, up ? kOpOldUp : kOpOldDown);
        b_.Num(kTabAlign, static_cast<std::uint64_t>(up ? off - st_.align : st_.align - off) - 1);
      }
    }
    st_.SetAlign(off);
    op_ctx_ = 1;
    const std::uint8_t* src = old_.data() + (static_cast<std::int64_t>(start) + off);
    const std::uint8_t* dst = new_.data() + start;
    constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t pending = kNone;
    unsigned ctx = 0, cls = 0;
    std::uint64_t k = 0;
    // The last run and change, and how many times in a row it came again since it was coded.
    std::uint64_t prev_run = 0, repeats = 0, prev_at = 0;
    unsigned prev_sym = 0;
    bool has_pair = false;
    // The pair whose change is at `at` (a position in this copy).
    auto pair = [&](std::uint64_t run, unsigned sym, std::uint64_t at) {
      const NumCode c = NumToSym(run);
      b_.Sym(kTabRun + ctx, 2 * c.sym, c.extra_bits, c.extra);
      const std::uint64_t p = start + at;
      b_.Change(cls, p > 0 ? new_[p - 1] : 0u, sym);
    };
    auto flush_repeats = [&] {
      if (repeats == 1) {
        pair(prev_run, prev_sym, prev_at);
      } else if (repeats > 1) {
        b_.Sym(kTabRun + ctx, kRunRepeat);
        b_.Num(kTabRepeat, repeats - 1);
      }
      repeats = 0;
    };
    for (;;) {
      std::uint64_t r = 0;
      while (k + r < copy && src[k + r] == dst[k + r]) ++r;
      const bool last = k + r == copy;
      if (pending != kNone && k + r >= pending + 4) {
        const std::uint32_t was = Load32(src + pending);
        const std::uint32_t delta = Load32(dst + pending) - was;
        if (delta != 0) st_.LearnValue(was, OldPos(start + pending), delta);
        pending = kNone;
      }
      k += r;
      if (last) {
        flush_repeats();
        const NumCode c = NumToSym(r);
        b_.Sym(kTabRun + ctx, 2 * c.sym + 1, c.extra_bits, c.extra);
        break;
      }
      unsigned sym = 256;
      std::uint32_t was = 0, delta = 0;
      if (copy - k >= 4) {
        was = Load32(src + k);
        delta = Load32(dst + k) - was;
        const std::uint64_t o = OldPos(start + k);
        const int slot = st_.FindWord(delta);
        if (st_.PredictAbs(was) == delta) {
          sym = kChangeAbs;
        } else if (st_.PredictRel(was, o) == delta) {
          sym = kChangeRel;
        } else if (slot >= 0) {
          sym = 255 + static_cast<unsigned>(slot);
        }
      }
      if (sym == 256) sym = static_cast<std::uint8_t>(dst[k] - src[k]) - 1u;
      if (has_pair && r == prev_run && sym == prev_sym) {
        ++repeats;
      } else {
        flush_repeats();
        pair(r, sym, k);
      }
      prev_run = r;
      prev_at = k;
      prev_sym = sym;
      has_pair = true;
      cls = ChangeClass(sym);
      ctx = RunContext(cls, r);
      if (sym >= 255) {
        st_.LearnValue(was, OldPos(start + k), delta);
        k += 4;
      } else {
        if (pending == kNone) pending = k;
        k += 1;
      }
    }
    Produced(copy);
  }

  void Literals(std::uint64_t n) {
    b_.Sym(kTabOp + op_ctx_, kOpLiteral);
    b_.Num(kTabLitLen, n - 1);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t at = npos_ + i;
      b_.Literal(at > 0 ? new_[at - 1] : 0, new_[at]);
    }
    op_ctx_ = 0;
    Produced(n);
  }

  void Stored(std::uint64_t n) {
    b_.Sym(kTabOp + op_ctx_, kOpStored);
    b_.Num(kTabLitLen, n - 1);
    b_.Stored(new_.subspan(npos_, n));
    op_ctx_ = 0;
    Produced(n);
  }

  // A copy of `len` bytes from `dist` back in the new content.
  void NewCopy(std::uint64_t dist, std::uint64_t len) {
    int j = -1;
    for (int i = 2; i >= 0; --i) {
      if (st_.rep_dist[i] == dist) j = i;
    }
    if (j >= 0) {
      b_.Sym(kTabOp + op_ctx_, kOpNewRep0 + static_cast<unsigned>(j));
      st_.UseDist(static_cast<unsigned>(j), static_cast<std::uint32_t>(dist));
    } else {
      b_.Sym(kTabOp + op_ctx_, kOpNewDist);
      b_.Num(kTabDist, dist - 1);
      st_.NewDist(static_cast<std::uint32_t>(dist));
    }
    b_.Num(kTabNewLen, len - kMinNewCopy);
    op_ctx_ = 1;
    Produced(len);
  }

  const State& state() const { return st_; }
  unsigned op_ctx() const { return op_ctx_; }
  std::uint64_t pos() const { return npos_; }

  void Finish() {
    EndUnit();
    cur_.Flush(body_);
  }

 private:
  std::uint64_t OldPos(std::uint64_t new_pos) const {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(new_pos) + st_.align);
  }

  void Produced(std::uint64_t n) {
    npos_ += n;
    b_.Produced(n);
    if (b_.produced() >= kUnitOutput) EndUnit();
  }

  void EndUnit() {
    if (b_.produced() == 0) return;
    const std::uint64_t unit = b_.Cost();
    if (cur_.produced() == 0) {
      cur_cost_ = unit;
      cur_.Append(b_);
    } else if (cur_.produced() + b_.produced() > kBlockOutput) {
      cur_.Flush(body_);
      cur_.Append(b_);
      cur_cost_ = unit;
    } else {
      const std::uint64_t joined = cur_.CostWith(b_);
      if (joined > cur_cost_ + unit) {
        cur_.Flush(body_);
        cur_cost_ = unit;
      } else {
        cur_cost_ = joined;
      }
      cur_.Append(b_);
    }
    b_.Clear();
  }

  Bytes old_, new_;
  std::vector<std::uint8_t>* body_;
  BlockBuilder cur_;  // the block so far
  std::uint64_t cur_cost_ = 0;
  BlockBuilder b_;  // the unit being filled
  State st_;
  unsigned op_ctx_ = 0;
  std::uint64_t npos_ = 0;
};

// Order-0 entropy of a stretch, in bits per byte, times 256 (integers only).
unsigned Entropy256(Bytes b) {
  std::uint32_t h[256] = {};
  for (std::uint8_t x : b) ++h[x];
  double bits = 0;
  for (std::uint32_t c : h) {
    if (c > 0) bits -= c * std::log2(static_cast<double>(c) / static_cast<double>(b.size()));
  }
  return static_cast<unsigned>(bits * 256 / static_cast<double>(b.size()));
}

// A copy of a few bytes between literal stretches costs more to code than the literals it saves
// (in data with no match, such stretches are chance agreements), and it splits the stretch
// where the stored form would take over. The merged instructions go to `f` one at a time.
template <class F>
void MergeShortCopies(const InstructionList& list, F&& f) {
  constexpr std::uint64_t kShortCopy = 4;
  Instruction cur{};
  bool has = false;
  InstructionList::Reader ins(list);
  for (Instruction in; ins.Next(&in);) {
    if (has && cur.lit > 0 && in.copy <= kShortCopy) {
      cur.lit += in.copy + in.lit;
    } else {
      if (has) f(cur);
      cur = in;
      has = true;
    }
  }
  if (has) f(cur);
}

// Literal bytes [at, at + n): stored where a prefix code cannot shrink them (compressed or
// encrypted data), coded otherwise.
void LiteralsOrStored(BodyEncoder& e, Bytes new_data, std::uint64_t at, std::uint64_t n) {
  constexpr std::uint64_t kPiece = 4096;
  constexpr unsigned kStoredEntropy = 7 * 256 + 230;
  std::uint64_t done = 0;
  while (done < n) {
    std::uint64_t lit_run = 0;
    while (done + lit_run < n) {
      const std::uint64_t len = std::min(kPiece, n - done - lit_run);
      if (len == kPiece &&
          Entropy256(new_data.subspan(at + done + lit_run, len)) >= kStoredEntropy) {
        break;
      }
      lit_run += len;
    }
    if (lit_run > 0) e.Literals(lit_run);
    done += lit_run;
    std::uint64_t stored = 0;
    while (done + stored < n) {
      const std::uint64_t len = std::min(kPiece, n - done - stored);
      if (len < kPiece || Entropy256(new_data.subspan(at + done + stored, len)) < kStoredEntropy) {
        break;
      }
      stored += len;
    }
    if (stored > 0) e.Stored(stored);
    done += stored;
  }
}

// A stretch the old content has no match for: copies from earlier new content where they pay
// (see new_parse.h), literals elsewhere.
void Unmatched(BodyEncoder& e, NewMatcher& m, NewPrices& prices, Bytes new_data, std::uint64_t n,
               std::vector<NewStep>& steps) {
  std::uint64_t at = e.pos();
  ParseNew(new_data, m, at, at + n, e.state().rep_dist, e.op_ctx(), prices, &steps);
  for (const NewStep& s : steps) {
    if (s.lit > 0) LiteralsOrStored(e, new_data, at, s.lit);
    at += s.lit;
    if (s.len > 0) e.NewCopy(s.dist, s.len);
    at += s.len;
  }
}

}  // namespace

void EncodeBlockBody(Bytes old_data, Bytes new_data, const InstructionList& raw,
                     std::vector<std::uint8_t>* body) {
  BodyEncoder e(old_data, new_data, body);
  NewMatcher m(new_data);
  NewPrices prices;
  std::vector<NewStep> steps;
  MergeShortCopies(raw, [&](const Instruction& in) {
    if (in.copy > 0) e.Copy(in.off, in.copy);
    if (in.lit > 0) Unmatched(e, m, prices, new_data, in.lit, steps);
  });
  e.Finish();
}

}  // namespace velmora::codec
