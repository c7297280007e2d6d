// Writing a token form back into the deflate bits it stands for (see deflate_tokens.h). The form
// comes from a delta, so every field is checked; it runs in the engine DLL, one code lookup per
// token.
#include <bit>
#include <memory>
#include <new>

#include "patchengine/codec/deflate_bits.h"
#include "patchengine/codec/deflate_tokens.h"
#include "patchengine/codec/delta_format.h"

namespace velmora::codec::deflate {

using namespace bits;

namespace {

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
  bool Varint(std::uint64_t* v) { return ReadVarint(s_, &pos_, v); }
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
}  // namespace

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
