// What reading a deflate stream into its token form and writing it back share: deflate's fixed
// tables, the bit reader (the writer reads a recorded dynamic header with it too), the two-level
// code tables and the checks of a dynamic block's header. Private to deflate_read.cpp,
// deflate_write.cpp and deflate_bits.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patchengine/codec/deflate_tokens.h"

namespace velmora::codec::deflate::bits {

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
  friend class TokenLoop;  // keeps the reader's state in locals (deflate_read.cpp)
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
bool CanonicalCodes(const std::uint8_t* len, unsigned n, std::uint16_t* code);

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
bool BuildTable(const std::uint8_t* len, unsigned n, Table* t);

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
void FixedLengths(std::uint8_t* lit, std::uint8_t* dist);

// The header of a dynamic block after its type bits, up to its last code length; the same
// checks when reading a stream and when writing one from a delta.
bool ReadDynamicHeader(InBits& in, Table* scratch, std::uint8_t* lit, std::uint8_t* dist);

}  // namespace velmora::codec::deflate::bits
