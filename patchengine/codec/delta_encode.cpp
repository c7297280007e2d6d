// Making a delta. The matcher walks the new content keeping an alignment with the old content
// (old position minus new position) and copies under it, differences included, for as long as it
// holds up; where it stops matching, a suffix array of the old content finds the longest exact
// match and the alignment moves there if that is clearly better. Stretches where no alignment fits
// become literals. The instructions are then range coded with the models the decoder shares.
#include "patchengine/codec/delta_encode.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "patchengine/codec/delta_format.h"
#include "patchengine/codec/encode_parts.h"
#include "patchengine/codec/range_model.h"

namespace velmora::codec {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Longest exact match of new_data[pos..] among the suffixes of old_data.
class SuffixMatcher {
 public:
  bool Build(Bytes old_data, std::string* err) {
    old_ = old_data;
    if (old_.empty()) return true;
    if (old_.size() > static_cast<std::size_t>(std::numeric_limits<saidx_t>::max())) {
      if (err) *err = "old content is too large for the matcher";
      return false;
    }
    sa_.resize(old_.size());
    if (divsufsort(old_.data(), sa_.data(), static_cast<saidx_t>(old_.size())) != 0) {
      if (err) *err = "suffix sorting failed";
      return false;
    }
    return true;
  }

  // Returns the match length and sets *where to its old position.
  std::size_t Longest(Bytes target, std::size_t* where) const {
    if (sa_.empty() || target.empty()) return 0;
    // Binary search for the place the target would sort; the best match is a neighbour of it.
    std::size_t lo = 0, hi = sa_.size();
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (Less(static_cast<std::size_t>(sa_[mid]), target)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    std::size_t best = 0;
    for (std::size_t k : {lo, hi}) {
      if (k >= sa_.size()) continue;
      const auto p = static_cast<std::size_t>(sa_[k]);
      const std::size_t len = Common(p, target);
      if (len > best || (len == best && best == 0)) {
        best = len;
        *where = p;
      }
    }
    return best;
  }

 private:
  bool Less(std::size_t p, Bytes target) const {
    const std::size_t n = std::min(old_.size() - p, target.size());
    const int c = std::memcmp(old_.data() + p, target.data(), n);
    return c < 0 || (c == 0 && n < target.size());
  }
  std::size_t Common(std::size_t p, Bytes target) const {
    const std::size_t n = std::min(old_.size() - p, target.size());
    std::size_t i = 0;
    while (i < n && old_[p + i] == target[i]) ++i;
    return i;
  }

  Bytes old_;
  std::vector<saidx_t> sa_;
};

struct Segment {
  std::size_t start;  // first new position under this alignment
  std::int64_t off;   // old position minus new position
};

// This many mismatches in a row are cheaper as literals than as differences.
constexpr std::size_t kLiteralRun = 8;

// How eagerly the matcher leaves its alignment: a new alignment must match at least `min_len`
// bytes and beat the current one by `margin` matching bytes to pay for the instruction it costs;
// going back to a recent alignment is cheaper to code and needs only `recent_margin`.
struct MatchParams {
  std::size_t min_len;
  std::size_t margin;
  std::size_t recent_margin;
};

std::vector<Segment> FindSegments(Bytes old_data, Bytes new_data, const SuffixMatcher& matcher,
                                  const MatchParams& params) {
  std::vector<Segment> segs{{0, 0}};
  std::int64_t recent[3] = {0, 0, 0};
  const std::size_t n = new_data.size();
  const auto old_size = static_cast<std::int64_t>(old_data.size());
  auto matches_at = [&](std::size_t i, std::int64_t off) {
    const std::int64_t o = static_cast<std::int64_t>(i) + off;
    return o >= 0 && o < old_size && old_data[static_cast<std::size_t>(o)] == new_data[i];
  };
  auto current_score = [&](std::size_t i, std::size_t len, std::int64_t off) {
    std::size_t score = 0;
    for (std::size_t k = i; k < i + len; ++k) score += matches_at(k, off);
    return score;
  };
  std::size_t i = 0;
  // Where nothing matches (new code, compressed data) the search is made at every byte at first,
  // then at ever wider steps: a match found late is pulled back to where it starts, so little
  // is lost, and the search cost stays near that of the matching content.
  std::size_t misses = 0;
  while (i < n) {
    const std::int64_t off = segs.back().off;
    if (matches_at(i, off)) {
      ++i;
      misses = 0;
      continue;
    }
    // The best gain over the current alignment, among the longest exact match and the recent
    // alignments.
    std::int64_t best_off = off;
    std::size_t best_len = 0;
    std::ptrdiff_t best_gain = 0;
    for (const std::int64_t r : recent) {
      if (r == off) continue;
      std::size_t len = 0;
      while (i + len < n && matches_at(i + len, r)) ++len;
      if (len == 0) continue;
      const auto gain = static_cast<std::ptrdiff_t>(len - current_score(i, len, off)) -
                        static_cast<std::ptrdiff_t>(params.recent_margin);
      if (gain > best_gain) {
        best_gain = gain;
        best_len = len;
        best_off = r;
      }
    }
    std::size_t where = 0;
    const std::size_t len = matcher.Longest(new_data.subspan(i), &where);
    if (len >= params.min_len) {
      const auto gain = static_cast<std::ptrdiff_t>(len - current_score(i, len, off)) -
                        static_cast<std::ptrdiff_t>(params.margin);
      if (gain > best_gain) {
        best_gain = gain;
        best_len = len;
        best_off = static_cast<std::int64_t>(where) - static_cast<std::int64_t>(i);
      }
    }
    if (best_gain <= 0) {
      const std::size_t step = misses < 32 ? 1 : std::min<std::size_t>(misses / 32, 8);
      misses += step;
      i += step;
      continue;
    }
    const std::int64_t new_off = best_off;
    // Pull the start back over bytes the new alignment also matches.
    std::size_t start = i;
    while (start > segs.back().start && static_cast<std::int64_t>(start) + new_off > 0 &&
           old_data[static_cast<std::size_t>(static_cast<std::int64_t>(start) + new_off - 1)] ==
               new_data[start - 1]) {
      --start;
    }
    if (start == segs.back().start) {
      segs.back().off = new_off;
    } else {
      segs.push_back({start, new_off});
    }
    if (new_off != off) {
      std::int64_t keep[2];
      int kept = 0;
      for (int j = 0; j < 3 && kept < 2; ++j) {
        if (recent[j] != new_off && recent[j] != off) keep[kept++] = recent[j];
      }
      recent[0] = off;
      for (int j = 0; j < 2; ++j) recent[j + 1] = j < kept ? keep[j] : off;
    }
    i += best_len;
  }
  return segs;
}

// Splits each segment into copied stretches and literal stretches.
std::vector<Instruction> MakeInstructions(Bytes old_data, Bytes new_data,
                                          const std::vector<Segment>& segs) {
  std::vector<Instruction> out;
  const std::size_t n = new_data.size();
  const auto old_size = static_cast<std::int64_t>(old_data.size());
  std::int64_t last_off = 0;
  auto add_copy = [&](std::int64_t off, std::uint64_t len) {
    if (len == 0) return;
    if (!out.empty() && out.back().lit == 0 && out.back().off == off) {
      out.back().copy += len;
    } else {
      out.push_back({off, len, 0});
    }
    last_off = off;
  };
  auto add_lit = [&](std::uint64_t len) {
    if (len == 0) return;
    if (out.empty()) out.push_back({last_off, 0, 0});
    out.back().lit += len;
  };
  for (std::size_t s = 0; s < segs.size(); ++s) {
    const std::size_t begin = segs[s].start;
    const std::size_t end = s + 1 < segs.size() ? segs[s + 1].start : n;
    const std::int64_t off = segs[s].off;
    // Old range valid for this alignment, clipped to the segment.
    const std::int64_t vb = std::clamp<std::int64_t>(-off, static_cast<std::int64_t>(begin),
                                                     static_cast<std::int64_t>(end));
    const std::int64_t ve =
        std::clamp<std::int64_t>(old_size - off, vb, static_cast<std::int64_t>(end));
    add_lit(static_cast<std::uint64_t>(vb - static_cast<std::int64_t>(begin)));
    std::size_t copy_start = static_cast<std::size_t>(vb);
    std::size_t k = copy_start;
    const auto vend = static_cast<std::size_t>(ve);
    while (k < vend) {
      if (old_data[static_cast<std::size_t>(static_cast<std::int64_t>(k) + off)] == new_data[k]) {
        ++k;
        continue;
      }
      std::size_t bad_end = k;
      while (bad_end < vend &&
             old_data[static_cast<std::size_t>(static_cast<std::int64_t>(bad_end) + off)] !=
                 new_data[bad_end]) {
        ++bad_end;
      }
      if (bad_end - k >= kLiteralRun || bad_end == vend) {
        add_copy(off, k - copy_start);
        add_lit(bad_end - k);
        copy_start = bad_end;
      }
      k = bad_end;
    }
    add_copy(off, vend - copy_start);
    add_lit(end - vend);
  }
  return out;
}

void EncodeBody(Bytes old_data, Bytes new_data, const std::vector<Instruction>& ins,
                std::vector<std::uint8_t>* body) {
  RangeEncoder rc(body);
  auto model = std::make_unique<RangeModel>();
  RangeModel& m = *model;
  std::int64_t off = 0;
  std::size_t npos = 0;
  for (const Instruction& in : ins) {
    off = m.CodeOffset(rc, off, in.copy == 0 ? off : in.off);
    m.CodeCopyLen(rc, in.copy);
    if (in.copy > 0) {
      const std::uint8_t* src = old_data.data() + (static_cast<std::int64_t>(npos) + off);
      const std::uint8_t* dst = new_data.data() + npos;
      constexpr std::uint64_t kNone = ~std::uint64_t{0};
      std::uint64_t pending = kNone;
      const std::uint64_t copy = in.copy;
      std::uint64_t k = 0;
      for (;;) {
        std::uint64_t r = 0;
        while (k + r < copy && src[k + r] == dst[k + r]) ++r;
        m.CodeRun(rc, r);
        k += r;
        if (k == copy) break;
        if (pending != kNone && k >= pending + 4) {
          m.Learn(src + pending, dst + pending);
          pending = kNone;
        }
        if (copy - k >= 4) {
          const std::uint32_t delta = RangeModel::Load32(dst + k) - RangeModel::Load32(src + k);
          if (m.CodeWordHit(rc, k > 0 ? src[k - 1] : 0u, m.FindWord(delta)) >= 0) {
            k += 4;
            if (k == copy) break;
            continue;
          }
          if (pending == kNone) pending = k;
        }
        m.CodeDiff(rc, src[k], static_cast<std::uint8_t>(dst[k] - src[k]));
        if (++k == copy) break;
      }
      if (pending != kNone && copy >= pending + 4) m.Learn(src + pending, dst + pending);
      npos += in.copy;
    }
    m.CodeLitLen(rc, in.lit);
    unsigned prev = npos > 0 ? new_data[npos - 1] : 0;
    unsigned prev2 = npos > 1 ? new_data[npos - 2] : 0;
    for (std::uint64_t i = 0; i < in.lit; ++i) {
      const unsigned b = m.CodeLiteral(rc, prev, prev2, new_data[npos + i]);
      prev2 = prev;
      prev = b;
    }
    npos += in.lit;
  }
  rc.Finish();
}

bool Make(Bytes old_data, Bytes new_data, std::vector<std::uint8_t>* delta, std::string* err,
          const EncodeOptions& options) {
  DeltaHeader h;
  h.new_size = new_data.size();
  h.old_size = old_data.size();
  h.new_crc = Crc32(new_data);

  std::vector<std::uint8_t> body;
  if (!new_data.empty()) {
    SuffixMatcher matcher;
    if (!matcher.Build(old_data, err)) return false;
    // Which matcher setting codes smallest depends on the content and cannot be told beforehand,
    // so the higher levels try several side by side and keep the smallest result.
    static constexpr MatchParams kTrials[] = {{7, 6, 2}, {9, 4, 2}, {7, 6, 4}, {9, 4, 3}};
    const std::size_t trials = options.level >= 9 ? std::size(kTrials) : 1;
    std::vector<std::vector<std::uint8_t>> bodies(trials);
    std::vector<char> failed(trials, 0);
    // An exception must not leave a worker thread (that would end the program), so each trial
    // catches its own and only marks itself failed.
    auto run = [&](std::size_t t) {
      try {
        const auto segs = FindSegments(old_data, new_data, matcher, kTrials[t]);
        const auto ins = MakeInstructions(old_data, new_data, segs);
        if (options.codec == 1) {
          EncodeBody(old_data, new_data, ins, &bodies[t]);
        } else {
          EncodeBlockBody(old_data, new_data, ins, &bodies[t]);
        }
      } catch (const std::exception&) {
        failed[t] = 1;
      }
    };
    {
      std::vector<std::jthread> workers;
      std::size_t t = 1;
      try {
        for (; t < trials; ++t) workers.emplace_back(run, t);
      } catch (const std::exception&) {
        // No more threads to be had: the remaining trials run here.
      }
      run(0);
      for (; t < trials; ++t) run(t);
    }
    std::size_t best = trials;
    for (std::size_t t = 0; t < trials; ++t) {
      if (!failed[t] && (best == trials || bodies[t].size() < bodies[best].size())) best = t;
    }
    if (best == trials) {
      if (err) *err = "out of memory while encoding the delta";
      return false;
    }
    body = std::move(bodies[best]);
  }
  // Content that does not shrink is stored as it is.
  h.codec = options.codec == 1 ? CodecId::kRange : CodecId::kBlock;
  if (new_data.empty() || body.size() >= new_data.size()) {
    h.codec = CodecId::kStored;
    body.assign(new_data.begin(), new_data.end());
  }
  delta->clear();
  AppendHeader(h, delta);
  delta->insert(delta->end(), body.begin(), body.end());
  return true;
}

}  // namespace

// The callers report errors as values; memory running out for the suffix array or the trials is
// one of them.
bool MakeDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
               std::vector<std::uint8_t>* delta, std::string* err, const EncodeOptions& options) {
  try {
    return Make(old_data, new_data, delta, err, options);
  } catch (const std::bad_alloc&) {
    if (err) *err = "out of memory while encoding the delta";
    return false;
  }
}

}  // namespace velmora::codec
