// The check a made delta passes before it goes into an update: it must fail on every way the
// rebuild can differ from the new file, and pass on a sound delta of either codec.
#include "patchbuild/delta_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "patchengine/codec/delta_encode.h"

namespace patchbuild {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// every run and a failure can be repeated. Values run from 0 to 6.
Bytes Noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 7);  // compressible, with matches
  return b;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A failed encode is
// therefore recorded, and the test goes on with whatever d holds.
Bytes Make(const Bytes& old_data, const Bytes& new_data, int codec) {
  velmora::codec::EncodeOptions o;
  o.codec = codec;
  Bytes d;
  std::string err;
  EXPECT_TRUE(velmora::codec::MakeDelta(old_data, new_data, &d, &err, o)) << err;
  return d;
}

TEST(DeltaCheck, PassesSoundDeltasAndFailsEveryDifference) {
  const Bytes old_data = Noise(300000, 1);
  Bytes new_data = old_data;
  // Changes 30 single bytes, at 1000, 10973 and so on up to 290217. The XOR value is not zero, so
  // each one really differs.
  for (std::size_t i = 1000; i < new_data.size(); i += 9973) new_data[i] ^= 0x55;
  // Repeats 40000 bytes of the old file at offset 5000, so everything after it is shifted and the
  // new file has 340000 bytes. The range comes from old_data because a vector may not insert a
  // range of itself.
  new_data.insert(new_data.begin() + 5000, old_data.begin() + 200000, old_data.begin() + 240000);
  for (int codec : {1, 2}) {
    SCOPED_TRACE(codec);
    const Bytes delta = Make(old_data, new_data, codec);
    std::string why;
    EXPECT_TRUE(DeltaRebuilds(old_data, delta, new_data, &why)) << why;

    Bytes other = new_data;
    // Flips one bit and keeps the length, so only a comparison of contents can notice it. The next
    // two variants differ by one byte in length instead.
    other[other.size() / 2] ^= 1;
    Bytes longer = new_data;
    longer.push_back(0);
    const Bytes shorter(new_data.begin(), new_data.end() - 1);
    Bytes damaged = delta;
    damaged[damaged.size() / 2] ^= 0x10;
    const Bytes cut(delta.begin(), delta.begin() + static_cast<long>(delta.size() / 2));
    // The members are references, so each case borrows the buffers above, which must outlive the
    // loop.
    struct Case {
      const char* what;
      const Bytes& old_data;
      const Bytes& delta;
      const Bytes& expected;
    } cases[] = {
        {"another new file", old_data, delta, other},
        {"a longer new file", old_data, delta, longer},
        {"a shorter new file", old_data, delta, shorter},
        {"a damaged delta", old_data, damaged, new_data},
        {"a cut delta", old_data, cut, new_data},
        {"another old file", new_data, delta, new_data},
    };
    for (const Case& c : cases) {
      // Clearing keeps the message of the previous case from satisfying the check below.
      why.clear();
      EXPECT_FALSE(DeltaRebuilds(c.old_data, c.delta, c.expected, &why)) << c.what;
      EXPECT_NE(why.find("the delta made"), std::string::npos) << c.what << ": " << why;
    }
  }
}

// Covers both ends of the size range: a delta whose result is empty, and one with no old data to
// copy from, so all content must come from the delta itself.
TEST(DeltaCheck, PassesAnEmptyNewFileAndADeltaFromNothing) {
  const Bytes nothing;
  const Bytes content = Noise(5000, 2);
  std::string why;
  EXPECT_TRUE(DeltaRebuilds(content, Make(content, nothing, 2), nothing, &why)) << why;
  EXPECT_TRUE(DeltaRebuilds(nothing, Make(nothing, content, 2), content, &why)) << why;
}

}  // namespace
}  // namespace patchbuild
