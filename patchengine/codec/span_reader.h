// Old content that lies whole in memory (read into a buffer or mapped), served through the
// decoder's reader interface: every caller that holds the old file at once uses this one.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "patchengine/codec/delta_decode.h"

namespace velmora::codec {

class SpanReader final : public OldReader {
 public:
  explicit SpanReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t Size() const override { return data_.size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    if (offset > data_.size() || out.size() > data_.size() - offset) {
      if (err) *err = "read outside the old content";
      return false;
    }
    if (!out.empty()) std::memcpy(out.data(), data_.data() + offset, out.size());
    return true;
  }
  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t size) override {
    if (offset > data_.size() || size > data_.size() - offset) return {};
    return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace velmora::codec
