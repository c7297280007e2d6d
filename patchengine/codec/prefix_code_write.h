// Writing prefix codes for codec 2's blocks: the low-first bit stream, the code lengths built from
// symbol counts, and each table's description in the form the decoder's ReadTable takes.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::codec::block {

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

struct Code {
  std::uint16_t bits;  // reversed, ready for the low-first stream
  std::uint8_t len;
};

// Writes the description of a code over `freq` (the form the decoder's ReadTable takes) and
// returns the codes.
std::vector<Code> WriteTable(const std::vector<std::uint64_t>& freq, BitWriter& w);

}  // namespace velmora::codec::block
