// Reading deflate streams into their token form and writing them back (see deflate_tokens.h).
// Both directions live in the engine DLL, so they are kept plain: one table lookup per symbol
// when reading, one code lookup per token when writing.
#include "patchengine/codec/deflate_tokens.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace velmora::codec::deflate {
namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kLitCodes = 288, kDistCodes = 32;
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kClOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::uint32_t kWindow = 32768;
// How much more of a form's room is taken into use at a time while it is read.
constexpr std::size_t kStep = 64 * 1024;

// Bits appended from bit 0 of each byte up (a dynamic header's bits, recorded as they are read).
class BitPacker {
 public:
  explicit BitPacker(std::vector<std::uint8_t>* out) : out_(out) {}
  void Put(std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (fill_ == 0) out_->push_back(0);
      out_->back() |= static_cast<std::uint8_t>(((v >> i) & 1) << fill_);
      fill_ = (fill_ + 1) & 7;
    }
  }

 private:
  std::vector<std::uint8_t>* out_;
  unsigned fill_ = 0;
};

// Tops a bit buffer up to at least 56 bits from `p`, which must have 8 bytes at hand; the
// reader's members and the fast loop's locals go through the same steps.
inline void Refill(std::uint64_t& buf, unsigned& cnt, const std::uint8_t*& p,
                   std::uint64_t& pulled) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  buf |= v << cnt;
  const unsigned take = (63 - cnt) >> 3;
  p += take;
  pulled += take;
  cnt += 8 * take;
}

// Bits from the lowest of each byte up, pulled from the source a byte at a time.
class InBits {
 public:
  explicit InBits(ByteSource* src) : src_(src) {}
  InBits(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) {}

  // Tops the buffer up to at least `n` bits (n <= 56); false if the stream ends first.
  bool Need(unsigned n) {
    if (cnt_ >= n) return true;
    if (end_ - p_ >= 8) {
      Refill(buf_, cnt_, p_, pulled_);
      return true;
    }
    while (cnt_ < n) {
      if (p_ == end_ && !Pull()) return false;
      buf_ |= std::uint64_t{*p_++} << cnt_;
      cnt_ += 8;
      ++pulled_;
    }
    return true;
  }
  // As many bits as there are, up to 32: a code is looked up before its length is known.
  void Fill() { (void)Need(32); }
  bool Take(unsigned n, std::uint32_t* v) {
    if (!Need(n)) return false;
    *v = static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
    Drop(n);
    return true;
  }
  std::uint64_t Peek() const { return buf_; }
  unsigned Count() const { return cnt_; }
  void Drop(unsigned n) {
    if (rec_ != nullptr) rec_->Put(static_cast<std::uint32_t>(buf_), n);
    buf_ >>= n;
    cnt_ -= n;
  }
  // While set, every bit taken is also appended to `rec` (a dynamic header is kept verbatim).
  void Record(BitPacker* rec) { rec_ = rec; }
  // Bits taken so far.
  std::uint64_t Position() const { return pulled_ * 8 - cnt_; }

 private:
  friend class TokenLoop;
  bool Pull() {
    if (src_ == nullptr) return false;
    while (p_ == end_) {
      if (!src_->More(&p_, &end_)) return false;
    }
    return true;
  }

  ByteSource* src_ = nullptr;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t buf_ = 0;
  unsigned cnt_ = 0;
  std::uint64_t pulled_ = 0;
  BitPacker* rec_ = nullptr;
};

// Canonical codes for lengths len[0..n), reversed for writing from the lowest bit; false when
// the lengths over-subscribe the code space. An incomplete code is kept: its symbols are still
// well defined, and the unused patterns are refused when read.
bool CanonicalCodes(const std::uint8_t* len, unsigned n, std::uint16_t* code) {
  unsigned count[kMaxBits + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[len[s]];
  count[0] = 0;
  int left = 1;
  unsigned next[kMaxBits + 1] = {};
  for (unsigned l = 1; l <= kMaxBits; ++l) {
    left = 2 * left - static_cast<int>(count[l]);
    if (left < 0) return false;
    next[l] = (next[l - 1] + count[l - 1]) << 1;
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = len[s];
    if (l == 0) {
      code[s] = 0;
      continue;
    }
    std::uint32_t c = next[l]++, r = 0;
    for (unsigned b = 0; b < l; ++b, c >>= 1) r = (r << 1) | (c & 1);
    code[s] = static_cast<std::uint16_t>(r);
  }
  return true;
}

// A reading table in two levels, so that the part most lookups touch stays small in cache:
// entry (symbol << 4 | length) at every pattern of the first `root` bits whose low bits are a
// symbol's reversed code, 0 where no code fits. Codes longer than `root` bits share a root
// entry (kLink | offset << 16 | sub-table bits) that points to a sub-table indexed by the bits
// after the root ones.
constexpr unsigned kRootBits = 10;
constexpr std::uint32_t kLink = 0x2000;  // above every symbol << 4 | length

struct Table {
  std::uint32_t e[(1u << kRootBits) + kLitCodes * (1u << (kMaxBits - kRootBits))];
  std::uint8_t sub[1u << kRootBits];
  unsigned root = 0;
};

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

// The entry for the code at the bottom of `bits` (which must hold the longest code's bits).
inline std::uint32_t Lookup(const Table& t, std::uint64_t bits) {
  std::uint32_t e = t.e[bits & ((1u << t.root) - 1)];
  if (e & kLink) e = t.e[(e >> 16) + ((bits >> t.root) & ((1u << (e & 15)) - 1))];
  return e;
}

inline bool Decode(InBits& in, const Table& t, unsigned* sym) {
  in.Fill();
  const std::uint32_t e = Lookup(t, in.Peek());
  const unsigned l = e & 15;
  if (l == 0 || l > in.Count()) return false;
  in.Drop(l);
  *sym = (e >> 4) & 0x1ff;
  return true;
}

void FixedLengths(std::uint8_t* lit, std::uint8_t* dist) {
  for (unsigned s = 0; s < kLitCodes; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::fill(dist, dist + kDistCodes, std::uint8_t{5});
}

// The header of a dynamic block after its type bits, up to its last code length; the same
// checks when reading a stream and when writing one from a delta.
bool ReadDynamicHeader(InBits& in, Table* scratch, std::uint8_t* lit, std::uint8_t* dist) {
  std::uint32_t hlit, hdist, hclen;
  if (!in.Take(5, &hlit) || !in.Take(5, &hdist) || !in.Take(4, &hclen)) return false;
  const unsigned nlit = hlit + 257, ndist = hdist + 1;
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
    if (rep > nlit + ndist - n) return false;
    std::fill(lens + n, lens + n + rep, value);
    n += rep;
  }
  std::fill(lit, lit + kLitCodes, std::uint8_t{0});
  std::fill(dist, dist + kDistCodes, std::uint8_t{0});
  std::copy(lens, lens + nlit, lit);
  std::copy(lens + nlit, lens + nlit + ndist, dist);
  return lit[256] != 0;  // a block without an end code could never end
}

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

// Bits into pieces of kPiece bytes for the writer, never more than `limit` bytes in all.
class OutBits {
 public:
  OutBits(NewWriter& out, std::uint64_t limit, std::string* err)
      : out_(out), limit_(limit), err_(err) {}
  // The bits not yet stored, held in locals by the token loop: a store of an output byte could
  // otherwise alias them and force a reload after each.
  struct Acc {
    std::uint64_t bits;
    unsigned cnt;
    std::size_t fill;
  };
  Acc Save() const { return {acc_, cnt_, fill_}; }
  void Restore(const Acc& a) {
    acc_ = a.bits;
    cnt_ = a.cnt;
    fill_ = a.fill;
  }
  // n <= 32 bits, from bit 0 of v (no bits above them).
  void Put(Acc& a, std::uint32_t v, unsigned n) {
    a.bits |= std::uint64_t{v} << a.cnt;
    a.cnt += n;
    if (a.cnt >= 32) {
      if (a.fill + 4 > kPiece) {
        fill_ = a.fill;
        Flush();
        a.fill = 0;
      }
      const auto word = static_cast<std::uint32_t>(a.bits);
      for (int i = 0; i < 4; ++i) buf_[a.fill + i] = static_cast<std::uint8_t>(word >> (8 * i));
      a.fill += 4;
      a.bits >>= 32;
      a.cnt -= 32;
    }
  }
  void Put(std::uint32_t v, unsigned n) {
    Acc a = Save();
    Put(a, v, n);
    Restore(a);
  }
  // Bits to the next byte boundary.
  unsigned ToBoundary() const { return (8 - cnt_ % 8) % 8; }
  WriteResult status() const { return status_; }
  WriteResult Finish() {
    while (cnt_ >= 8) {
      if (fill_ == kPiece) Flush();
      buf_[fill_++] = static_cast<std::uint8_t>(acc_);
      acc_ >>= 8;
      cnt_ -= 8;
    }
    Flush();
    if (status_ == WriteResult::kOk && total_ != limit_) status_ = WriteResult::kWrongLength;
    return status_;
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  void Flush() {
    if (status_ == WriteResult::kOk) {
      if (fill_ > limit_ - total_) {
        status_ = WriteResult::kWrongLength;
      } else if (!out_.Write(std::span(buf_, fill_), err_)) {
        status_ = WriteResult::kSinkFailed;
      }
    }
    total_ += fill_;
    fill_ = 0;
  }

  NewWriter& out_;
  std::uint64_t limit_, total_ = 0;
  std::string* err_;
  std::uint64_t acc_ = 0;
  unsigned cnt_ = 0;
  std::size_t fill_ = 0;
  WriteResult status_ = WriteResult::kOk;
  std::uint8_t buf_[kPiece];
};

// The fields of a token form's meta part, each checked against its end.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> s) : s_(s) {}
  bool Byte(std::uint32_t* v) {
    if (pos_ >= s_.size()) return false;
    *v = s_[pos_++];
    return true;
  }
  bool Varint(std::uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      if (pos_ >= s_.size()) return false;
      const std::uint8_t b = s_[pos_++];
      *v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  const std::uint8_t* Take(std::uint64_t n) {
    if (n > s_.size() - pos_) return nullptr;
    pos_ += static_cast<std::size_t>(n);
    return s_.data() + pos_ - n;
  }
  bool AtEnd() const { return pos_ == s_.size(); }

 private:
  std::span<const std::uint8_t> s_;
  std::size_t pos_ = 0;
};

unsigned LengthIndex(std::uint32_t len) {
  if (len == 258) return 28;
  const std::uint32_t x = len - 3;
  if (x < 8) return x;
  const unsigned nb = static_cast<unsigned>(std::bit_width(x)) - 1;
  return 4 * (nb - 1) + ((x >> (nb - 2)) & 3);
}

unsigned DistanceIndex(std::uint32_t d) {
  const std::uint32_t x = d - 1;
  if (x < 4) return x;
  const unsigned nb = static_cast<unsigned>(std::bit_width(x)) - 1;
  return 2 * nb + ((x >> (nb - 1)) & 1);
}

// One block's records, from after its header to its end code. `lit` holds each literal/length
// symbol's code | length << 24 (length 0 for a symbol without a code), `len` each match length's
// code with its extra bits above it (up to 20 bits), and their count << 24, so a token takes one
// lookup.
WriteResult WriteTokens(Fields& meta, std::span<const std::uint8_t> u, std::size_t* up,
                        const std::uint32_t* lit, const std::uint32_t* len, const std::uint8_t* dl,
                        const std::uint16_t* dc, OutBits& ob) {
  constexpr WriteResult kBad = WriteResult::kMalformed;
  std::size_t p = *up;
  OutBits::Acc a = ob.Save();
  WriteResult r = WriteResult::kOk;
  for (;;) {
    std::uint64_t run, l;
    if (!meta.Varint(&run) || run > u.size() - p) {
      r = kBad;
      break;
    }
    const std::uint8_t* b = u.data() + p;
    const std::uint8_t* const bend = b + run;
    for (; b < bend; ++b) {
      const std::uint32_t e = lit[*b];
      if (e == 0) break;
      ob.Put(a, e & 0xffffff, e >> 24);
    }
    if (b != bend || !meta.Varint(&l) || l > 256) {
      r = kBad;
      break;
    }
    p += static_cast<std::size_t>(run);
    if (l == 0) {
      ob.Put(a, lit[256] & 0xffffff, lit[256] >> 24);
      break;
    }
    const auto length = static_cast<std::uint32_t>(l + 2);
    const std::uint32_t le = len[length];
    std::uint32_t lo, hi;
    if (le == 0 || !meta.Byte(&lo) || !meta.Byte(&hi)) {
      r = kBad;
      break;
    }
    ob.Put(a, le & 0xffffff, le >> 24);
    const std::uint32_t dv = lo | hi << 8;
    if (dv >= kWindow || dv >= p || length > u.size() - p) {
      r = kBad;
      break;
    }
    const auto d = static_cast<std::uint32_t>(dv + 1);
    const unsigned di = DistanceIndex(d);
    if (dl[di] == 0) {
      r = kBad;
      break;
    }
    ob.Put(a, dc[di] | (d - kDistBase[di]) << dl[di], dl[di] + kDistExtra[di]);
    p += length;
    if (ob.status() != WriteResult::kOk) {
      r = ob.status();
      break;
    }
  }
  ob.Restore(a);
  *up = p;
  return r;
}

// The per-block lookups WriteTokens takes, from the block's codes.
void WriteLookups(const std::uint8_t* ll, const std::uint16_t* lc, std::uint32_t* lit,
                  std::uint32_t* len) {
  for (unsigned s = 0; s < kLitCodes; ++s) lit[s] = ll[s] == 0 ? 0 : lc[s] | ll[s] << 24;
  len[0] = len[1] = len[2] = 0;
  for (std::uint32_t l = 3; l <= 258; ++l) {
    const unsigned i = LengthIndex(l), s = 257 + i;
    len[l] = ll[s] == 0 ? 0 : (lc[s] | (l - kLenBase[i]) << ll[s]) | (ll[s] + kLenExtra[i]) << 24;
  }
}

// Writing tables and buffers, off the stack (the engine's threads have small ones).
struct WriteWork {
  WriteWork(NewWriter& out, std::uint64_t limit, std::string* err) : ob(out, limit, err) {}
  Table scratch;
  std::uint32_t lit[kLitCodes], len[259];
  OutBits ob;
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

}  // namespace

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
    const std::size_t want = std::min(most, used + std::max(n, kStep));
    if (want > v.capacity()) v.reserve(std::min(most, std::max(want, used + used / 2 + 4096)));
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
  return true;
}

WriteResult WriteStream(std::span<const std::uint8_t> form, std::uint64_t length, NewWriter& out,
                        std::string* err) {
  constexpr WriteResult kBad = WriteResult::kMalformed;
  if (form.size() < 4) return kBad;
  const std::size_t n = form.size() - 4;
  const std::uint32_t m =
      static_cast<std::uint32_t>(form[n]) | static_cast<std::uint32_t>(form[n + 1]) << 8 |
      static_cast<std::uint32_t>(form[n + 2]) << 16 | static_cast<std::uint32_t>(form[n + 3]) << 24;
  if (m > n) return kBad;
  const auto u = form.first(n - m);
  Fields meta(form.subspan(n - m, m));
  std::unique_ptr<WriteWork> w(new (std::nothrow) WriteWork(out, length, err));
  if (!w) return kBad;
  OutBits& ob = w->ob;
  std::uint8_t ll[kLitCodes], dl[kDistCodes];
  std::uint16_t lc[kLitCodes], dc[kDistCodes];
  std::size_t up = 0;
  for (bool final = false; !final;) {
    std::uint32_t kind;
    if (!meta.Byte(&kind) || kind > 5) return kBad;
    final = (kind & 1) != 0;
    ob.Put(kind, 3);
    if (kind >> 1 == 0) {
      std::uint32_t pad, lo, hi;
      if (!meta.Byte(&pad) || !meta.Byte(&lo) || !meta.Byte(&hi)) return kBad;
      const unsigned padn = ob.ToBoundary();
      if ((pad >> padn) != 0) return kBad;
      ob.Put(pad, padn);
      const std::uint32_t len = lo | hi << 8;
      ob.Put(len | (len ^ 0xffff) << 16, 32);
      if (len > u.size() - up) return kBad;
      for (const std::size_t end = up + len; up < end; ++up) ob.Put(u[up], 8);
      continue;
    }
    if (kind >> 1 == 1) {
      FixedLengths(ll, dl);
    } else {
      std::uint64_t nbits;
      if (!meta.Varint(&nbits) || nbits > 8 * 1024) return kBad;
      const std::size_t nbytes = static_cast<std::size_t>((nbits + 7) / 8);
      const std::uint8_t* h = meta.Take(nbytes);
      if (h == nullptr) return kBad;
      InBits hb(h, h + nbytes);
      if (!ReadDynamicHeader(hb, &w->scratch, ll, dl) || hb.Position() != nbits) return kBad;
      const unsigned rest = nbits % 8;
      if (rest != 0 && (h[nbytes - 1] >> rest) != 0) return kBad;
      for (std::size_t i = 0; i < nbits / 8; ++i) ob.Put(h[i], 8);
      if (rest != 0) ob.Put(h[nbytes - 1], rest);
    }
    if (!CanonicalCodes(ll, kLitCodes, lc) || !CanonicalCodes(dl, kDistCodes, dc)) return kBad;
    WriteLookups(ll, lc, w->lit, w->len);
    const WriteResult r = WriteTokens(meta, u, &up, w->lit, w->len, dl, dc, ob);
    if (r != WriteResult::kOk) return r;
  }
  std::uint32_t tail;
  if (!meta.Byte(&tail) || (tail >> ob.ToBoundary()) != 0) return kBad;
  ob.Put(tail, ob.ToBoundary());
  if (!meta.AtEnd() || up != u.size()) return kBad;
  return ob.Finish();
}

}  // namespace velmora::codec::deflate
