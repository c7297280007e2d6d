// Bit streams and canonical prefix codes of codec 2, decoding side (the encoder has its own
// writer). Bits are packed from the lowest bit of each byte up; a code is stored reversed, so a
// symbol is found by one lookup on the next kMaxCodeLen bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "patchengine/codec/block_format.h"

namespace velmora::codec::block {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian");

// Reads past its end as zeros and counts them, so the caller notices a short stream at its checks
// instead of reading out of bounds.
class BitReader {
 public:
  BitReader() = default;
  explicit BitReader(std::span<const std::uint8_t> s)
      : start_(s.data()), p_(s.data()), end_(s.data() + s.size()) {
    Refill();
  }

  // At least 56 bits in the buffer afterwards.
  void Refill() {
    if (end_ - p_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      buf_ |= v << bits_;
      p_ += (63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56) {
      std::uint64_t b = 0;
      if (p_ < end_) {
        b = *p_++;
      } else {
        ++over_;
      }
      buf_ |= b << bits_;
      bits_ += 8;
    }
  }

  std::uint64_t Peek() const { return buf_; }
  void Skip(unsigned n) {
    buf_ >>= n;
    bits_ -= n;
  }
  // n <= 56 after a Refill.
  std::uint64_t Take(unsigned n) {
    const std::uint64_t v = buf_ & ((std::uint64_t{1} << n) - 1);
    Skip(n);
    return v;
  }

  // True when exactly the stream was used: no bit read past its end, no whole byte left over,
  // and the bits after the last one read in its final byte are zero.
  bool ExactlyUsed() const {
    const std::uint64_t fed = static_cast<std::uint64_t>(p_ - start_) + over_;
    const std::uint64_t used_bits = fed * 8 - bits_;
    const auto size = static_cast<std::uint64_t>(end_ - start_);
    if (used_bits > size * 8 || (used_bits + 7) / 8 != size) return false;
    const unsigned pad = static_cast<unsigned>(size * 8 - used_bits);
    return (buf_ & ((std::uint64_t{1} << pad) - 1)) == 0;
  }
  // More zeros fed past the end than any read could need: the stream is short.
  bool Overran() const { return over_ > 16; }

 private:
  const std::uint8_t* start_ = nullptr;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t buf_ = 0;
  unsigned bits_ = 0;
  std::uint64_t over_ = 0;
};

// One prefix code as the decoder looks it up: entry = symbol << 4 | code length. The entries
// repeat with the period of the longest code, so only one period is kept; the tables of a block
// lie packed one after another, so the few the decoder switches between share the cache instead
// of fighting over the same sets as 4 KiB strides would.
struct TableRef {
  const std::uint16_t* e = nullptr;
  std::uint32_t mask = 0;  // the period less one

  unsigned Decode(BitReader& r) const {
    const unsigned x = e[r.Peek() & mask];
    r.Skip(x & 15);
    return x >> 4;
  }
};

// Reads the description of a code over `alphabet` symbols and builds its table at `room` (which
// holds 1 << kMaxCodeLen entries), pointing `*t` at it; false if the description is malformed
// (lengths that do not form a complete code, unknown length codes). The table takes t->mask + 1
// entries of the room. A one-symbol code for symbol 0 (what every unused table is) sets *zero
// instead and writes nothing, so small blocks do not fill tables they never read.
bool ReadTable(BitReader& r, unsigned alphabet, std::uint16_t* room, TableRef* t, bool* zero);

}  // namespace velmora::codec::block
