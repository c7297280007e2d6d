// Numbers of a fixed bit width packed end to end, for the encoder's position tables: a table of
// positions in a few MiB of content needs some 22 bits an entry, and four bytes each would make it
// the largest thing in memory beside the content itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace velmora::codec {

class PackedArray {
 public:
  // The width that holds every value up to `max`.
  static int WidthFor(std::uint64_t max) {
    return std::max(1, static_cast<int>(std::bit_width(max)));
  }

  // `count` zeros of `width` (1 to 32) bits. Throws std::bad_alloc if memory runs out.
  void Assign(std::size_t count, int width) {
    Take(static_cast<std::uint8_t*>(std::calloc(Bytes(count, width), 1)), count, width);
  }

  // Takes the `count` numbers in `words` (allocated with malloc, freed or reused here) and packs
  // them in place to `width` bits, each divided by 2^shift first; the memory left over goes back.
  // Every value must fit the width.
  void Adopt(std::uint32_t* words, std::size_t count, int width, int shift) {
    const std::size_t need = Bytes(count, width);
    if (need > 4 * count) {
      // Few entries: the room at the end takes more than packing gives back.
      void* larger = std::realloc(words, need);
      if (larger == nullptr) {
        std::free(words);
        throw std::bad_alloc();
      }
      words = static_cast<std::uint32_t*>(larger);
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(words);
    // Written in order through an accumulator: the bytes written before entry i is read end
    // before bit i * width, below where entry i starts (width < 32).
    std::uint64_t acc = 0;
    int bits = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, bytes + 4 * i, 4);
      acc |= std::uint64_t{v >> shift} << bits;
      bits += width;
      while (bits >= 8) {
        bytes[out++] = static_cast<std::uint8_t>(acc);
        acc >>= 8;
        bits -= 8;
      }
    }
    while (out < need) {
      bytes[out++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
    }
    // Shrinking keeps the block where it is (or, failing that, the larger one is kept).
    void* smaller = std::realloc(words, need);
    Take(static_cast<std::uint8_t*>(smaller != nullptr ? smaller : words), count, width);
  }

  std::uint32_t Get(std::size_t i) const {
    const std::uint64_t bit = std::uint64_t{i} * static_cast<unsigned>(width_);
    std::uint64_t w;
    std::memcpy(&w, data_.get() + bit / 8, 8);
    return static_cast<std::uint32_t>((w >> (bit % 8)) & mask_);
  }
  void Set(std::size_t i, std::uint32_t v) {
    const std::uint64_t bit = std::uint64_t{i} * static_cast<unsigned>(width_);
    std::uint8_t* at = data_.get() + bit / 8;
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    w = (w & ~(mask_ << (bit % 8))) | (std::uint64_t{v} << (bit % 8));
    std::memcpy(at, &w, 8);
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void Release() { Take(nullptr, 0, 1); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // Eight bytes of room at the end for the loads of the last entries.
  static std::size_t Bytes(std::size_t count, int width) {
    return (count * static_cast<unsigned>(width) + 7) / 8 + 8;
  }
  void Take(std::uint8_t* p, std::size_t count, int width) {
    if (p == nullptr && count > 0) throw std::bad_alloc();
    data_.reset(p);
    count_ = count;
    width_ = width;
    mask_ = (std::uint64_t{1} << width) - 1;
  }

  std::unique_ptr<std::uint8_t[], Free> data_;
  std::size_t count_ = 0;
  int width_ = 1;
  std::uint64_t mask_ = 1;
};

}  // namespace velmora::codec
