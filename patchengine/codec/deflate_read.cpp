// Reading deflate streams into their token form (see deflate_tokens.h). It runs in the engine
// DLL on every old stream of a codec 3 delta, so it is kept plain: one table lookup per symbol.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "patchengine/codec/deflate_bits.h"
#include "patchengine/codec/deflate_tokens.h"

namespace velmora::codec::deflate {
namespace bits {
namespace {

// How much more of a form's room is taken into use at a time while it is read: as much as is in
// use already, from kFirstStep up to kStep, so that a small stream's form is not zeroed far past
// its end.
constexpr std::size_t kFirstStep = 1024, kStep = 64 * 1024;

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> s) : s_(s) {}
  bool More(const std::uint8_t** b, const std::uint8_t** e) override {
    if (done_ || s_.empty()) return false;
    done_ = true;
    *b = s_.data();
    *e = s_.data() + s_.size();
    return true;
  }

 private:
  std::span<const std::uint8_t> s_;
  bool done_ = false;
};

// Tables of one block while reading it.
struct Work {
  Table lit, dist, scratch;
};
inline std::size_t PutVarint(std::uint64_t v, std::uint8_t* m, std::size_t mn) {
  while (v >= 0x80) {
    m[mn++] = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  m[mn++] = static_cast<std::uint8_t>(v);
  return mn;
}

// A match's record after the literal run: L - 2, then the distance - 1 in two bytes whatever its
// size, so that records of equal shape line up between versions (ngrok.exe's forms code 10%
// smaller than with a varint here).
inline std::size_t PutMatch(std::uint32_t length, std::uint32_t d, std::uint8_t* m,
                            std::size_t mn) {
  mn = PutVarint(length - 2, m, mn);
  m[mn++] = static_cast<std::uint8_t>(d - 1);
  m[mn++] = static_cast<std::uint8_t>((d - 1) >> 8);
  return mn;
}

inline void CopyMatch(std::uint8_t* to, std::uint32_t d, std::uint32_t length) {
  if (d >= length) {
    std::memcpy(to, to - d, length);
    return;
  }
  const std::uint8_t* from = to - d;
  for (std::uint32_t k = 0; k < length; ++k) to[k] = from[k];
}
}  // namespace

// A block's tokens while a word of the stream is at hand and the form has room for the longest
// token: one refill per token, and the reader's state in locals, since every store of a form
// byte could otherwise alias it and force a reload. Stops at the block's end, at a token that
// is no deflate, or where the careful one-token step must take over.
class TokenLoop {
 public:
  static constexpr std::size_t kRoomU = 258, kRoomMeta = 16;  // a match, a run with a match
  enum class Stop { kEnd, kBad, kCareful };
  TokenLoop(InBits& in, const Table& lit, const Table& dist) : in_(in), lit_(lit), dist_(dist) {}

  Stop Run(std::vector<std::uint8_t>& uv, std::size_t* unp, std::vector<std::uint8_t>& mv,
           std::size_t* mnp, std::size_t cap, std::uint64_t* runp) {
    if (uv.size() < kRoomU || mv.size() < kRoomMeta || cap < kRoomU + kRoomMeta) {
      return Stop::kCareful;
    }
    std::uint8_t* const u = uv.data();
    std::uint8_t* const m = mv.data();
    const std::size_t ulim = uv.size() - kRoomU, mlim = mv.size() - kRoomMeta;
    const std::size_t sumlim = cap - kRoomU - kRoomMeta;
    std::size_t un = *unp, mn = *mnp;
    std::uint64_t run = *runp;
    std::uint64_t buf = in_.buf_, pulled = in_.pulled_;
    unsigned cnt = in_.cnt_;
    const std::uint8_t* p = in_.p_;
    const std::uint8_t* const end = in_.end_;
    Stop stop = Stop::kCareful;
    while (end - p >= 8 && un <= ulim && mn <= mlim && un + mn <= sumlim) {
      Refill(buf, cnt, p, pulled);  // at least 56 bits: a code, its extra bits and a distance
      std::uint32_t e = Lookup(lit_, buf);
      unsigned l = e & 15;
      if (l == 0) {
        stop = Stop::kBad;
        break;
      }
      buf >>= l;
      cnt -= l;
      const unsigned sym = (e >> 4) & 0x1ff;
      if (sym < 256) {
        u[un++] = static_cast<std::uint8_t>(sym);
        ++run;
        continue;
      }
      mn = PutVarint(run, m, mn);
      run = 0;
      if (sym == 256) {
        m[mn++] = 0;
        stop = Stop::kEnd;
        break;
      }
      const unsigned li = sym - 257;
      if (li >= 29) {
        stop = Stop::kBad;
        break;
      }
      const std::uint32_t extra = static_cast<std::uint32_t>(buf & ((1u << kLenExtra[li]) - 1));
      buf >>= kLenExtra[li];
      cnt -= kLenExtra[li];
      e = Lookup(dist_, buf);
      l = e & 15;
      const unsigned ds = (e >> 4) & 0x1ff;
      // 258 as the longest base plus all extra bits would be written back as code 285.
      if (l == 0 || ds >= 30 || (li == 27 && extra == 31)) {
        stop = Stop::kBad;
        break;
      }
      buf >>= l;
      cnt -= l;
      const std::uint32_t d =
          kDistBase[ds] + static_cast<std::uint32_t>(buf & ((1u << kDistExtra[ds]) - 1));
      buf >>= kDistExtra[ds];
      cnt -= kDistExtra[ds];
      if (d > un) {  // before the stream began
        stop = Stop::kBad;
        break;
      }
      const std::uint32_t length = kLenBase[li] + extra;
      mn = PutMatch(length, d, m, mn);
      CopyMatch(u + un, d, length);
      un += length;
    }
    in_.buf_ = buf;
    in_.cnt_ = cnt;
    in_.p_ = p;
    in_.pulled_ = pulled;
    *unp = un;
    *mnp = mn;
    *runp = run;
    return stop;
  }

 private:
  InBits& in_;
  const Table& lit_;
  const Table& dist_;
};
}  // namespace bits

using namespace bits;

bool ReadStream(std::span<const std::uint8_t> in, std::size_t cap, Form* out, std::uint64_t* used) {
  SpanSource src(in);
  return ReadStream(src, cap, out, used);
}

bool ReadStream(ByteSource& src, std::size_t cap, Form* out, std::uint64_t* used,
                std::uint64_t length) {
  std::unique_ptr<Work> w(new (std::nothrow) Work);
  if (!w) return false;
  InBits in(&src);
  std::vector<std::uint8_t>& u = out->data;
  std::vector<std::uint8_t>& meta = out->meta;
  u.clear();
  meta.clear();
  // Compressed debug data and text inflate to about three times their size, with a record of
  // tokens about their size; taking that room first keeps most streams from being copied while
  // they grow (untouched room costs no memory).
  u.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 4 * length)));
  meta.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 2 * length)));
  // `u` is used up to `un`; its room grows by half at a time, so a form near the cap never holds
  // twice its size, and from little: most tries of the encoder's search fail within a few
  // symbols. What is in use grows by a step at a time within that room: bytes in use are
  // zeroed first, and room not yet in use costs no memory. `room` also keeps the whole form
  // within the cap.
  std::size_t un = 0, mn = 0;  // meta is used up to `mn` the same way
  // Room asked for ahead of a step may exceed what the step takes by a few bytes: the cap is
  // checked with that slack on the way and exactly at the end.
  constexpr std::size_t kSlack = 512;
  const std::size_t most = cap + kSlack;
  auto grow = [most](std::vector<std::uint8_t>& v, std::size_t used, std::size_t n) {
    const std::size_t step = std::clamp(used, kFirstStep, kStep);
    const std::size_t want = std::min(most, used + std::max(n, step));
    if (want > v.capacity()) {
      v.reserve(std::min(most, std::max(want, used + used / 2 + kFirstStep)));
    }
    v.resize(want);
  };
  auto room = [&](std::size_t n) {
    if (n > most - std::min(most, un + mn)) return false;
    if (u.size() - un < n) grow(u, un, n);
    if (meta.size() - mn < n) grow(meta, mn, n);
    return true;
  };
  std::uint8_t lit[kLitCodes], dist[kDistCodes];
  for (bool final = false; !final;) {
    std::uint32_t head;
    if (!in.Take(3, &head) || !room(16)) return false;
    final = (head & 1) != 0;
    const unsigned type = head >> 1;
    if (type == 3) return false;
    meta[mn++] = static_cast<std::uint8_t>(head);
    if (type == 0) {
      std::uint32_t pad, len, nlen;
      if (!in.Take(in.Count() % 8, &pad) || !in.Take(16, &len) || !in.Take(16, &nlen)) {
        return false;
      }
      if ((len ^ 0xffff) != nlen || !room(len)) return false;
      meta[mn++] = static_cast<std::uint8_t>(pad);
      meta[mn++] = static_cast<std::uint8_t>(len);
      meta[mn++] = static_cast<std::uint8_t>(len >> 8);
      for (std::uint32_t i = 0; i < len; ++i) {
        std::uint32_t b;
        if (!in.Take(8, &b)) return false;
        u[un++] = static_cast<std::uint8_t>(b);
      }
      continue;
    }
    if (type == 1) {
      FixedLengths(lit, dist);
    } else {
      // The header is kept bit for bit: its code lengths could be written in more than one way.
      const std::uint64_t start = in.Position();
      std::vector<std::uint8_t> bits;
      BitPacker pack(&bits);
      in.Record(&pack);
      const bool ok = ReadDynamicHeader(in, &w->scratch, lit, dist);
      in.Record(nullptr);
      if (!ok || !room(bits.size() + 16)) return false;
      mn = PutVarint(in.Position() - start, meta.data(), mn);
      std::copy(bits.begin(), bits.end(), meta.begin() + static_cast<std::ptrdiff_t>(mn));
      mn += bits.size();
    }
    if (!BuildTable(lit, kLitCodes, &w->lit) || !BuildTable(dist, kDistCodes, &w->dist)) {
      return false;
    }
    std::uint64_t run = 0;
    for (;;) {
      if (u.size() - un < TokenLoop::kRoomU || meta.size() - mn < TokenLoop::kRoomMeta) {
        (void)room(TokenLoop::kRoomU);  // refused near the cap: the steps below then fail
      }
      TokenLoop fast(in, w->lit, w->dist);
      const TokenLoop::Stop stop = fast.Run(u, &un, meta, &mn, cap + kSlack, &run);
      if (stop == TokenLoop::Stop::kBad) return false;
      if (stop == TokenLoop::Stop::kEnd) break;
      // One token the careful way: near the end of the bytes at hand or of the room.
      unsigned sym;
      if (!Decode(in, w->lit, &sym)) return false;
      if (sym < 256) {
        if (un == u.size() && !room(1)) return false;
        u[un++] = static_cast<std::uint8_t>(sym);
        ++run;
        continue;
      }
      if (!room(32 + 258)) return false;  // the record, and the longest match
      mn = PutVarint(run, meta.data(), mn);
      run = 0;
      if (sym == 256) {
        meta[mn++] = 0;
        break;
      }
      if (sym > 285) return false;
      const unsigned li = sym - 257;
      std::uint32_t extra = 0;
      if (!in.Take(kLenExtra[li], &extra)) return false;
      // 258 as the longest base plus all extra bits would be written back as code 285.
      if (li == 27 && extra == 31) return false;
      const std::uint32_t length = kLenBase[li] + extra;
      unsigned ds;
      if (!Decode(in, w->dist, &ds) || ds >= 30) return false;
      std::uint32_t dextra = 0;
      if (!in.Take(kDistExtra[ds], &dextra)) return false;
      const std::uint32_t d = kDistBase[ds] + dextra;
      if (d > un) return false;  // before the stream began
      mn = PutMatch(length, d, meta.data(), mn);
      CopyMatch(u.data() + un, d, length);
      un += length;
    }
  }
  std::uint32_t tail;
  if (!in.Take(in.Count() % 8, &tail) || !room(5) || un + mn + 5 > cap) return false;
  u.resize(un);
  meta.resize(mn);
  meta.push_back(static_cast<std::uint8_t>(tail));
  *used = in.Position() / 8;
  const auto m = static_cast<std::uint32_t>(meta.size());
  for (int i = 0; i < 4; ++i) meta.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
  // A form keeps little more than its bytes: the room taken for a stream that inflates to less
  // than was guessed, or for each of many small streams, would otherwise stay taken.
  for (std::vector<std::uint8_t>* v : {&u, &meta}) {
    if (v->capacity() - v->size() > v->size() / 4) v->shrink_to_fit();
  }
  return true;
}

}  // namespace velmora::codec::deflate
