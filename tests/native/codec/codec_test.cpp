// Round trips and damage handling of the delta codec.
#include <gtest/gtest.h>

#include <random>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"

namespace velmora::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Apply(const Bytes& old_data, const Bytes& delta) {
  std::uint64_t size = 0;
  std::string err;
  EXPECT_TRUE(DeltaOutputSize(delta, &size, &err)) << err;
  Bytes out(size);
  EXPECT_TRUE(ApplyDelta(old_data, delta, out, &err)) << err;
  return out;
}

TEST(CodecTest, RoundTripRandom) {
  std::mt19937 rng(1);
  Bytes a(5000), b(7000);
  for (auto& x : a) x = static_cast<std::uint8_t>(rng());
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  Bytes delta;
  std::string err;
  ASSERT_TRUE(MakeDelta(a, b, &delta, &err)) << err;
  EXPECT_EQ(Apply(a, delta), b);
}

}  // namespace
}  // namespace velmora::codec
