// Making a delta. The matcher walks the new content keeping an alignment with the old content
// (old position minus new position) and copies under it, differences included, for as long as it
// holds up; where it stops matching, a suffix array of the old content finds the longest exact
// match and the alignment moves there if that is clearly better. Stretches where no alignment fits
// become literals. The instructions are then range coded with the models the decoder shares.
#include "patchengine/codec/delta_encode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "patchengine/codec/anchors.h"
#include "patchengine/codec/deflate_find.h"
#include "patchengine/codec/delta_format.h"
#include "patchengine/codec/encode_parts.h"
#include "patchengine/codec/range_model.h"
#include "patchengine/codec/suffix_matcher.h"

namespace velmora::codec {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Above this size (of the larger content) the encoder takes the path for large pairs.
constexpr std::size_t kLargeInput = std::size_t{128} << 20;

// Codec 2 at its highest level makes both its settings from this size of new content on (below
// it, one of its own); from EncodeOptions::sample_from on, it chooses between them on samples.
constexpr std::size_t kSampleFrom = std::size_t{2} << 20;
// The samples: kSamples windows that take up 1/kSampleShare of the new content, at least
// kSampleMin bytes in all. Smaller ones mislead: each window codes its own tables and starts
// without the content before it (16 windows of 1/32 chose the worse setting on three of four
// large ELF pairs, by up to 8%).
constexpr std::size_t kSamples = 8;
constexpr std::size_t kSampleShare = 8;
constexpr std::size_t kSampleMin = std::size_t{4} << 20;

struct Segment {
  std::size_t start;  // first new position under this alignment
  std::int64_t off;   // old position minus new position
};

// This many mismatches in a row are cheaper as literals than as differences.
// (for codec 1; codec 2 codes a changed byte with a table lookup and takes literals sooner)
constexpr std::size_t kLiteralRun = 8;
constexpr std::size_t kLiteralRunBlock = 5;

// How eagerly the matcher leaves its alignment: a new alignment must match at least `min_len`
// bytes and beat the current one by `margin` matching bytes to pay for the instruction it costs;
// going back to a recent alignment is cheaper to code and needs only `recent_margin`.
// A short exact match far from the current alignment is often chance (new code matching some
// unrelated old code for a few bytes): moving there costs an alignment and pushes the useful
// ones out of the recent list. Below `sure_len`, such a match is taken only if its alignment
// still matches `hold_min` of the `kHoldWindow` bytes after it, as related code does between
// its changed addresses.
struct MatchParams {
  std::size_t min_len;
  std::size_t margin;
  std::size_t recent_margin;
  std::size_t sure_len;
  std::size_t hold_min;
  // Past such a match the search would mostly find its tail again: it resumes at the match's
  // end (`doubt_whole`, for less time) or where a new match of `min_len` could still end.
  bool doubt_whole;
  // Codec 2: copies up to this long that follow literals join them (see EncodeBlockBody).
  std::size_t short_copy = 8;
};
constexpr std::size_t kHoldWindow = 32;

// Splits each segment (a stretch of new content under one alignment) into copied stretches and
// literal stretches, as the walk finishes it.
class InstructionMaker {
 public:
  InstructionMaker(Bytes old_data, Bytes new_data, std::size_t literal_run, InstructionList* out)
      : old_(old_data), new_(new_data), literal_run_(literal_run), out_(out) {}

  void Segment(std::size_t begin, std::size_t end, std::int64_t off) {
    const auto old_size = static_cast<std::int64_t>(old_.size());
    // Old range valid for this alignment, clipped to the segment.
    const std::int64_t vb = std::clamp<std::int64_t>(-off, static_cast<std::int64_t>(begin),
                                                     static_cast<std::int64_t>(end));
    const std::int64_t ve =
        std::clamp<std::int64_t>(old_size - off, vb, static_cast<std::int64_t>(end));
    AddLit(static_cast<std::uint64_t>(vb - static_cast<std::int64_t>(begin)));
    std::size_t copy_start = static_cast<std::size_t>(vb);
    std::size_t k = copy_start;
    const auto vend = static_cast<std::size_t>(ve);
    while (k < vend) {
      if (old_[static_cast<std::size_t>(static_cast<std::int64_t>(k) + off)] == new_[k]) {
        ++k;
        continue;
      }
      std::size_t bad_end = k;
      while (bad_end < vend &&
             old_[static_cast<std::size_t>(static_cast<std::int64_t>(bad_end) + off)] !=
                 new_[bad_end]) {
        ++bad_end;
      }
      if (bad_end - k >= literal_run_ || bad_end == vend) {
        AddCopy(off, k - copy_start);
        AddLit(bad_end - k);
        copy_start = bad_end;
      }
      k = bad_end;
    }
    AddCopy(off, vend - copy_start);
    AddLit(end - vend);
  }

  void Finish() {
    if (has_) out_->Add(pending_);
    has_ = false;
  }

 private:
  // The last instruction stays open: a copy under the same alignment or literals may still join
  // it.
  void Push(const Instruction& in) {
    if (has_) out_->Add(pending_);
    pending_ = in;
    has_ = true;
  }
  void AddCopy(std::int64_t off, std::uint64_t len) {
    if (len == 0) return;
    if (has_ && pending_.lit == 0 && pending_.off == off) {
      pending_.copy += len;
    } else {
      Push({off, len, 0});
    }
    last_off_ = off;
  }
  void AddLit(std::uint64_t len) {
    if (len == 0) return;
    if (!has_) Push({last_off_, 0, 0});
    pending_.lit += len;
  }

  Bytes old_, new_;
  std::size_t literal_run_;
  InstructionList* out_;
  Instruction pending_{};
  bool has_ = false;
  std::int64_t last_off_ = 0;
};

// Walks the new content (see the file comment) and hands each segment to `out` as it is
// finished (only the last one can still change). `anchors` are long exact matches found
// beforehand; inside one, its alignment is a candidate too. `progress` (may be null) hears the
// position reached, every few MiB.
void FindSegments(Bytes old_data, Bytes new_data, const SuffixMatcher& matcher,
                  const std::vector<Anchor>& anchors, const MatchParams& params,
                  const std::function<void(std::uint64_t)>* progress, InstructionMaker* out) {
  std::size_t next_anchor = 0;
  std::size_t reported = 0;
  Segment last{0, 0};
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
  SuffixMatcher::Cursor cursor;
  std::size_t doubted_until = 0;
  while (i < n) {
    const std::int64_t off = last.off;
    if (matches_at(i, off)) {
      ++i;
      misses = 0;
      continue;
    }
    if (progress != nullptr && i - reported >= (std::size_t{4} << 20)) {
      reported = i;
      (*progress)(i);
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
    while (next_anchor < anchors.size() &&
           anchors[next_anchor].new_start + anchors[next_anchor].len <= i) {
      ++next_anchor;
    }
    if (next_anchor < anchors.size() && anchors[next_anchor].new_start <= i &&
        anchors[next_anchor].off != off) {
      const Anchor& a = anchors[next_anchor];
      const std::size_t len = a.new_start + a.len - i;
      const auto gain = static_cast<std::ptrdiff_t>(len - current_score(i, len, off)) -
                        static_cast<std::ptrdiff_t>(params.margin);
      if (gain > best_gain) {
        best_gain = gain;
        best_len = len;
        best_off = a.off;
      }
    }
    std::size_t where = 0;
    const std::size_t len =
        i < doubted_until ? 0 : matcher.Longest(new_data.subspan(i), &where, &cursor);
    const auto found_off = static_cast<std::int64_t>(where) - static_cast<std::int64_t>(i);
    // Only a match long enough to take is looked at past its end.
    const bool holds = len >= params.min_len &&
                       (len >= params.sure_len ||
                        current_score(i + len, std::min(n, i + len + kHoldWindow) - (i + len),
                                      found_off) >= params.hold_min);
    if (len >= params.min_len && !holds) {
      doubted_until = i + len - (params.doubt_whole ? 0 : params.min_len - 1);
    }
    if (holds) {
      const auto gain = static_cast<std::ptrdiff_t>(len - current_score(i, len, off)) -
                        static_cast<std::ptrdiff_t>(params.margin);
      if (gain > best_gain) {
        best_gain = gain;
        best_len = len;
        best_off = found_off;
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
    while (start > last.start && static_cast<std::int64_t>(start) + new_off > 0 &&
           old_data[static_cast<std::size_t>(static_cast<std::int64_t>(start) + new_off - 1)] ==
               new_data[start - 1]) {
      --start;
    }
    if (start == last.start) {
      last.off = new_off;
    } else {
      out->Segment(last.start, start, last.off);
      last = {start, new_off};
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
  out->Segment(last.start, n, last.off);
  out->Finish();
}

// Which matcher setting codes smallest depends on the content and cannot be told beforehand.
constexpr MatchParams kTrials[] = {
    {7, 6, 2, 0, 0, false}, {9, 4, 2, 0, 0, false}, {7, 6, 4, 0, 0, false}, {9, 4, 3, 0, 0, false}};
// Codec 2's copies cost more next to its cheaper literals, so its settings doubt short matches:
// the first keeps those that hold up a little (grown code next to its old version), the second
// only those that hold up well (much new code that shares nothing with the old). Codec 2 gains
// little from codec 1's last two settings (about half a percent at most on the benchmark pairs).
// Both keep fewer short copies than the small files' setting, and the ones they keep between
// literals are mostly chance: up to 16 bytes they join the literals (ffmpeg.exe 1.2% smaller than
// with 8, libvips-42.dll and esbuild.exe 0.3%; swc.node and ngrok.exe 0.1% larger).
constexpr MatchParams kBlockTrials[] = {{7, 6, 2, 16, 8, false, 16}, {9, 4, 2, 20, 14, true, 16}};
// Codec 2's one setting for new content under kSampleFrom (see Make).
constexpr MatchParams kBlockSmall = {5, 3, 2, 12, 8, false};

// Runs job(0) .. job(count - 1), each on a thread of its own where one can be had, job(0) on the
// calling thread. An exception must not leave a worker thread (that would end the program), so
// the jobs catch their own.
void SideBySide(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::vector<std::jthread> workers;
  std::size_t t = 1;
  try {
    for (; t < count; ++t) workers.emplace_back(job, t);
  } catch (const std::exception&) {
    // No more threads to be had: the remaining jobs run here.
  }
  job(0);
  for (; t < count; ++t) job(t);
}

}  // namespace

std::vector<Window> SampleWindows(std::size_t n) {
  std::vector<Window> out;
  if (n == 0) return out;
  const std::size_t len = std::min(n, std::max(kSampleMin, n / kSampleShare) / kSamples);
  // Content that the windows would cover is its own sample.
  if (len * kSamples >= n) return {{0, n}};
  for (std::size_t k = 0; k < kSamples; ++k) {
    // Centred in each of kSamples equal parts, so that the start and end are sampled too.
    const std::size_t centre = (2 * k + 1) * n / (2 * kSamples);
    const std::size_t begin = std::min(n - len, centre - std::min(centre, len / 2));
    if (!out.empty() && begin < out.back().end) continue;
    out.push_back({begin, begin + len});
  }
  return out;
}

namespace {

// The setting (index into `settings`, of two) whose codec 2 bodies of the sample windows are the
// smaller in sum; the first on a tie or if a sample could not be made.
std::size_t BetterOnSamples(Bytes old_data, Bytes new_data, const SuffixMatcher& matcher,
                            std::span<const MatchParams, 2> settings) {
  const std::vector<Window> windows = SampleWindows(new_data.size());
  std::size_t sizes[2] = {0, 0};
  char failed[2] = {0, 0};
  const std::vector<Anchor> no_anchors;
  SideBySide(2, [&](std::size_t t) {
    try {
      for (const Window& w : windows) {
        const Bytes part = new_data.subspan(w.begin, w.end - w.begin);
        InstructionList list;
        InstructionMaker maker(old_data, part, kLiteralRunBlock, &list);
        FindSegments(old_data, part, matcher, no_anchors, settings[t], nullptr, &maker);
        std::vector<std::uint8_t> made;
        EncodeBlockBody(old_data, part, list, settings[t].short_copy, &made);
        sizes[t] += made.size();
      }
    } catch (const std::exception&) {
      failed[t] = 1;
    }
  });
  return !failed[1] && (failed[0] || sizes[1] < sizes[0]) ? 1 : 0;
}

void EncodeBody(Bytes old_data, Bytes new_data, const InstructionList& list,
                std::vector<std::uint8_t>* body) {
  RangeEncoder rc(body);
  auto model = std::make_unique<RangeModel>();
  RangeModel& m = *model;
  std::int64_t off = 0;
  std::size_t npos = 0;
  InstructionList::Reader ins(list);
  for (Instruction in; ins.Next(&in);) {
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

  std::vector<std::uint8_t> body;
  if (!new_data.empty()) {
    // A large pair first finds its long unchanged stretches by hashing and sorts only the rest
    // of the old content (at most a quarter of the larger file; beyond that, what is left is
    // matched against the new content alone), so time and memory follow what changed.
    const bool large = std::max(old_data.size(), new_data.size()) > kLargeInput;
    std::vector<Anchor> anchors;
    SuffixMatcher matcher;
    if (large) {
      if (!FindAnchors(old_data, new_data, &anchors)) {
        if (err) *err = "out of memory while encoding the delta";
        return false;
      }
      std::vector<SuffixMatcher::Piece> rest = Uncovered(old_data.size(), anchors);
      std::size_t total = 0;
      for (const auto& p : rest) total += p.end - p.begin;
      if (total > std::max(old_data.size(), new_data.size()) / 4) rest.clear();
      if (!matcher.Build(old_data, rest, err)) return false;
    } else if (!matcher.Build(old_data, err)) {
      return false;
    }
    // Codec 1 tries all its settings side by side at the highest level and keeps the smallest
    // delta; so does codec 2 with its two, and on large new content it tries them on samples
    // and makes the whole with the one that did better, for about half the time. A small
    // file has one setting of its own, which takes shorter matches with a smaller lead: the
    // literals between them are parsed by price against the new content, and this pays on small
    // grown code (7za.exe 3% smaller) where on the large pairs it is a wash (ngrok.exe larger,
    // esbuild.exe smaller), which their two settings cover anyway.
    std::vector<MatchParams> settings;
    if (options.codec == 1) {
      settings.push_back(kTrials[0]);
      if (options.level >= 9 && !large) settings.assign(std::begin(kTrials), std::end(kTrials));
    } else if (new_data.size() < kSampleFrom) {
      settings.push_back(kBlockSmall);
    } else if (options.level >= 9 && !large && new_data.size() < options.sample_from) {
      settings.assign(std::begin(kBlockTrials), std::end(kBlockTrials));
    } else if (options.level >= 9 && !large) {
      settings.push_back(kBlockTrials[BetterOnSamples(old_data, new_data, matcher, kBlockTrials)]);
    } else {
      settings.push_back(kBlockTrials[0]);
    }
    const std::size_t trials = settings.size();
    // The trials search side by side, sharing the index; its memory goes back before any body
    // is written, and the bodies are written one after another, so that only the smallest so
    // far is kept beside the one being made.
    std::vector<InstructionList> found(trials);
    std::vector<char> failed(trials, 0);
    auto search = [&](std::size_t t) {
      try {
        // Only the trial on the calling thread reports progress.
        const auto* report = t == 0 && options.progress ? &options.progress : nullptr;
        InstructionMaker maker(old_data, new_data,
                               options.codec == 1 ? kLiteralRun : kLiteralRunBlock, &found[t]);
        FindSegments(old_data, new_data, matcher, anchors, settings[t], report, &maker);
      } catch (const std::exception&) {
        failed[t] = 1;
      }
    };
    SideBySide(trials, search);
    matcher.Release();
    std::vector<Anchor>().swap(anchors);
    bool any = false;
    for (std::size_t t = 0; t < trials; ++t) {
      if (failed[t]) continue;
      std::vector<std::uint8_t> made;
      try {
        if (options.codec == 1) {
          EncodeBody(old_data, new_data, found[t], &made);
        } else {
          EncodeBlockBody(old_data, new_data, found[t], settings[t].short_copy, &made);
        }
      } catch (const std::exception&) {
        continue;
      }
      found[t] = InstructionList();
      if (!any || made.size() < body.size()) body.swap(made);
      any = true;
    }
    if (!any) {
      if (err) *err = "out of memory while encoding the delta";
      return false;
    }
  }
  // Content that does not shrink is stored as it is.
  h.codec = options.codec == 1 ? CodecId::kRange : CodecId::kBlock;
  if (new_data.empty() || body.size() >= new_data.size()) {
    h.codec = CodecId::kStored;
    body.assign(new_data.begin(), new_data.end());
  }
  // Checked last: the new content is not read before the old content's index is made (a mapped
  // file's pages then come in only as they are needed).
  h.new_crc = Crc32(new_data);
  if (options.progress) options.progress(new_data.size());
  // The header goes in front of the body in place, where the body's spare room allows, rather
  // than into a second copy of it.
  std::vector<std::uint8_t> head;
  AppendHeader(h, &head);
  body.insert(body.begin(), head.begin(), head.end());
  delta->swap(body);
  return true;
}

// A second delta is worth its time where the new content has this many bytes of streams that the
// old content does not hold as they are, or where they are a quarter of it or more.
constexpr std::uint64_t kMinStreams = 64 * 1024;

// Codec 2, and where the new content has deflate streams, codec 3 beside it: the smaller wins.
bool MakeBest(Bytes old_data, Bytes new_data, std::vector<std::uint8_t>* delta, std::string* err,
              const EncodeOptions& options) {
  if (options.codec != 2 || !options.deflate || new_data.empty()) {
    return Make(old_data, new_data, delta, err, options);
  }
  std::vector<deflate::Found> news = deflate::FindStreams(new_data, true);
  std::vector<deflate::Found> olds;
  auto worth_it = [&](std::uint64_t in_streams) {
    return in_streams >= kMinStreams || in_streams * 4 >= new_data.size();
  };
  std::uint64_t in_streams = 0;
  for (const auto& f : news) in_streams += f.length;
  const bool any = worth_it(in_streams);
  if (any) olds = deflate::FindStreams(old_data, false);
  // A stream the old content has bit for bit costs codec 2 next to nothing already.
  if (!any || !worth_it(deflate::ChangedStreamBytes(old_data, olds, new_data, news))) {
    std::vector<deflate::Found>().swap(news);
    std::vector<deflate::Found>().swap(olds);
    return Make(old_data, new_data, delta, err, options);
  }
  const std::uint64_t floor = deflate::Codec2Floor(old_data, olds, new_data, news);
  // Codec 3 first; codec 2 after it only when codec 3 is not clearly below that floor. Each pass
  // reports half of the way.
  const std::uint64_t n = new_data.size();
  EncodeOptions plain = options;
  plain.deflate = false;
  std::vector<std::uint8_t> body;
  WriteVarint(olds.size(), &body);
  std::uint64_t at = 0;
  for (const auto& f : olds) {
    WriteVarint(f.start - at, &body);
    WriteVarint(f.length, &body);
    at = f.start + f.length;
  }
  WriteVarint(news.size(), &body);
  at = 0;
  for (const auto& f : news) {
    WriteVarint(f.start - at, &body);
    WriteVarint(f.length, &body);
    WriteVarint(f.form.size(), &body);
    at = f.start + f.length;
  }
  std::vector<std::uint8_t> made;
  {
    const std::vector<std::uint8_t> t_old = deflate::WithForms(old_data, &olds);
    std::vector<deflate::Found>().swap(olds);
    const std::vector<std::uint8_t> t_new = deflate::WithForms(new_data, &news);
    std::vector<deflate::Found>().swap(news);
    EncodeOptions inner_options = plain;
    if (options.progress) {
      const std::uint64_t tn = std::max<std::uint64_t>(t_new.size(), 1);
      inner_options.progress = [&](std::uint64_t done) {
        options.progress(static_cast<std::uint64_t>(static_cast<double>(done) / tn * (n / 2)));
      };
    }
    std::vector<std::uint8_t> inner;
    if (!Make(t_old, t_new, &inner, err, inner_options)) return false;
    DeltaHeader h;
    h.codec = CodecId::kDeflate;
    h.new_size = new_data.size();
    h.old_size = old_data.size();
    h.new_crc = Crc32(new_data);
    AppendHeader(h, &made);
    made.insert(made.end(), body.begin(), body.end());
    made.insert(made.end(), inner.begin(), inner.end());
  }
  // Half the floor leaves room for what codec 2 might still find inside the changed streams.
  if (made.size() * 2 >= floor) {
    if (options.progress) {
      plain.progress = [&](std::uint64_t done) { options.progress(n / 2 + done / 2); };
    }
    if (!Make(old_data, new_data, delta, err, plain)) return false;
    if (made.size() < delta->size()) delta->swap(made);
  } else {
    delta->swap(made);
  }
  if (options.progress) options.progress(n);
  return true;
}

}  // namespace

// The callers report errors as values; memory running out for the suffix array or the trials is
// one of them.
bool MakeDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
               std::vector<std::uint8_t>* delta, std::string* err, const EncodeOptions& options) {
  try {
    return MakeBest(old_data, new_data, delta, err, options);
  } catch (const std::bad_alloc&) {
    if (err) *err = "out of memory while encoding the delta";
    return false;
  }
}

}  // namespace velmora::codec
