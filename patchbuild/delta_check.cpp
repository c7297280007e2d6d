// Decoding a fresh delta against the content it was made from (see delta_check.h).
#include "patchbuild/delta_check.h"

#include <algorithm>
#include <cstring>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/span_reader.h"

namespace patchbuild {
namespace {

// Compares each piece the decoder writes with the expected content at the same place.
class ComparingWriter final : public velmora::codec::NewWriter {
 public:
  explicit ComparingWriter(std::span<const std::uint8_t> expected) : expected_(expected) {}
  bool Write(std::span<const std::uint8_t> data, std::string* err) override {
    if (data.size() > expected_.size() - at_ ||
        std::memcmp(data.data(), expected_.data() + at_, data.size()) != 0) {
      *err = "the rebuilt content differs from the new file";
      return false;
    }
    at_ += data.size();
    return true;
  }
  bool Complete() const { return at_ == expected_.size(); }

 private:
  std::span<const std::uint8_t> expected_;
  std::size_t at_ = 0;
};

}  // namespace

bool DeltaRebuilds(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                   std::span<const std::uint8_t> expected, std::string* why) {
  velmora::codec::SpanReader old(old_data);
  ComparingWriter out(expected);
  std::string err;
  if (!velmora::codec::ApplyDeltaStreamed(old, delta, out, &err)) {
    *why = "the delta made does not rebuild the new file (" + err + ")";
    return false;
  }
  if (!out.Complete()) {
    *why = "the delta made rebuilds only part of the new file";
    return false;
  }
  return true;
}

}  // namespace patchbuild
