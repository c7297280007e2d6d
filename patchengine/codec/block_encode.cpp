// Writing a codec 2 body: the matcher's instructions become symbols of the block's tables
// (mirroring the decoder's state step by step), then each block gets prefix codes built from its
// own symbol counts.
#include <algorithm>
#include <bit>
#include <cmath>

#include "patchengine/codec/block_builder.h"
#include "patchengine/codec/block_format.h"
#include "patchengine/codec/encode_parts.h"
#include "patchengine/codec/new_matcher.h"
#include "patchengine/codec/new_parse.h"

namespace velmora::codec {
namespace {

using namespace block;
using Bytes = std::span<const std::uint8_t>;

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
// where the stored form would take over. A short copy joins the stretch, which is then parsed
// whole against the new content (an alignment change fewer, the copy's runs and changes saved
// too); how short depends on the matcher setting that found it. Up to 8 bytes, against 4, made
// ffmpeg.exe 1.9% smaller, the other pairs of the benchmark up to 0.7% (ngrok.exe 0.01%
// larger); the small files' setting, which takes short matches on purpose, lost it again with
// 16. The merged instructions go to `f` one at a time.
template <class F>
void MergeShortCopies(const InstructionList& list, std::uint64_t short_copy, F&& f) {
  Instruction cur{};
  bool has = false;
  InstructionList::Reader ins(list);
  for (Instruction in; ins.Next(&in);) {
    if (has && cur.lit > 0 && in.copy <= short_copy) {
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
                     std::uint64_t short_copy, std::vector<std::uint8_t>* body,
                     NewMatcher::Layout layout) {
  BodyEncoder e(old_data, new_data, body);
  // The matcher keeps only what the stretches without an old match can find.
  NewMatcher m(
      new_data,
      [&](auto&& mark) {
        std::uint64_t at = 0;
        MergeShortCopies(raw, short_copy, [&](const Instruction& in) {
          at += in.copy;
          mark(at, at + in.lit);
          at += in.lit;
        });
      },
      layout);
  NewPrices prices;
  std::vector<NewStep> steps;
  MergeShortCopies(raw, short_copy, [&](const Instruction& in) {
    if (in.copy > 0) e.Copy(in.off, in.copy);
    if (in.lit > 0) Unmatched(e, m, prices, new_data, in.lit, steps);
  });
  e.Finish();
}

}  // namespace velmora::codec
