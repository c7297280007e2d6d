// The adaptive binary range coder under the codec's streams. Each decision is coded with a 12-bit
// probability that moves toward what it sees; the encoder and the decoder share the modelling code
// through the Bit/Direct interface (the encoder takes the bit, the decoder returns it), so the two
// sides cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::codec {

inline constexpr int kProbBits = 12;
inline constexpr std::uint16_t kProbInit = 1 << (kProbBits - 1);
inline constexpr std::uint32_t kTop = 1u << 24;

// Probability that the next bit is 0, in units of 2^-12; Shift sets how fast it follows the data.
template <int Shift>
struct AdaptiveBit {
  std::uint16_t p = kProbInit;
};
using Prob = AdaptiveBit<5>;
using FastProb = AdaptiveBit<4>;
template <int Shift>
inline void Adapt(AdaptiveBit<Shift>& prob, int bit) {
  if (bit == 0) {
    prob.p += ((1 << kProbBits) - prob.p) >> Shift;
  } else {
    prob.p -= prob.p >> Shift;
  }
}

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<std::uint8_t>* out) : out_(out) {}

  template <int Shift>
  int Bit(AdaptiveBit<Shift>& prob, int bit) {
    const std::uint32_t bound = (range_ >> kProbBits) * prob.p;
    if (bit == 0) {
      range_ = bound;
      prob.p += ((1 << kProbBits) - prob.p) >> Shift;
    } else {
      low_ += bound;
      range_ -= bound;
      prob.p -= prob.p >> Shift;
    }
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
    return bit;
  }

  // A decision under a probability the caller computed; the caller adapts its models.
  int BitP(std::uint32_t p, int bit) {
    const std::uint32_t bound = (range_ >> kProbBits) * p;
    if (bit == 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
    return bit;
  }

  // `count` bits of `value`, high first, each with probability one half.
  std::uint64_t Direct(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      range_ >>= 1;
      if ((value >> i) & 1) low_ += range_;
      while (range_ < kTop) {
        range_ <<= 8;
        ShiftLow();
      }
    }
    return value;
  }

  void Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  void ShiftLow() {
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const auto carry = static_cast<std::uint8_t>(low_ >> 32);
      std::uint8_t byte = cache_;
      do {
        out_->push_back(static_cast<std::uint8_t>(byte + carry));
        byte = 0xFF;
      } while (--pending_ != 0);
      cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<std::uint8_t>* out_;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  std::uint64_t pending_ = 1;
};

// Reads past the end of its input as zeros and counts how far it went, so a truncated body is
// noticed by the caller instead of being read out of bounds.
class RangeDecoder {
 public:
  explicit RangeDecoder(std::span<const std::uint8_t> in)
      : pos_(in.data()), end_(in.data() + in.size()) {
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | Next();
  }

  template <int Shift>
  int Bit(AdaptiveBit<Shift>& prob, int /*ignored*/ = 0) {
    const std::uint32_t bound = (range_ >> kProbBits) * prob.p;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      prob.p += ((1 << kProbBits) - prob.p) >> Shift;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      prob.p -= prob.p >> Shift;
      bit = 1;
    }
    while (range_ < kTop) {
      range_ <<= 8;
      code_ = (code_ << 8) | Next();
    }
    return bit;
  }

  int BitP(std::uint32_t p, int /*ignored*/ = 0) {
    const std::uint32_t bound = (range_ >> kProbBits) * p;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    while (range_ < kTop) {
      range_ <<= 8;
      code_ = (code_ << 8) | Next();
    }
    return bit;
  }

  std::uint64_t Direct(std::uint64_t /*ignored*/, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      range_ >>= 1;
      std::uint32_t bit = 0;
      if (code_ >= range_) {
        code_ -= range_;
        bit = 1;
      }
      value = (value << 1) | bit;
      if (range_ < kTop) {
        range_ <<= 8;
        code_ = (code_ << 8) | Next();
      }
    }
    return value;
  }

  std::size_t overrun() const { return overrun_; }
  bool AtEnd() const { return pos_ == end_; }

 private:
  std::uint32_t Next() {
    if (pos_ < end_) return *pos_++;
    ++overrun_;
    return 0;
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::size_t overrun_ = 0;
};

}  // namespace velmora::codec
