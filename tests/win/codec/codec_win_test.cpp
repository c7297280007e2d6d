// The 32-bit decoder inside the engine must rebuild exactly what the native encoder meant: these
// deltas were made natively (tests/codec_samples/) and are applied here by the Windows build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "patchengine/codec/delta_decode.h"
#include "tests/codec_samples/sample_content.h"

namespace velmora::codec {
namespace {

samples::Bytes ReadSample(const char* file) {
  std::ifstream f(std::string(VELMORA_SAMPLES_DIR) + file, std::ios::binary);
  EXPECT_TRUE(f.good()) << file;
  return samples::Bytes((std::istreambuf_iterator<char>(f)), {});
}

TEST(CodecWin, NativeDeltasRebuildTheSameBytes) {
  for (const auto& s : samples::Samples()) {
    SCOPED_TRACE(s.file);
    const auto delta = ReadSample(s.file);
    std::uint64_t size = 0;
    std::string err;
    ASSERT_TRUE(DeltaOutputSize(delta, &size, &err)) << err;
    ASSERT_EQ(size, s.new_data.size());
    samples::Bytes out(static_cast<std::size_t>(size));
    ASSERT_TRUE(ApplyDelta(s.old_data, delta, out, &err)) << err;
    EXPECT_TRUE(out == s.new_data);
  }
}

TEST(CodecWin, TruncatedDeltasAreRefused) {
  const auto all = samples::Samples();
  const auto& s = all[0];
  const auto delta = ReadSample(s.file);
  for (std::size_t len = 0; len < delta.size(); ++len) {
    const samples::Bytes cut(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(len));
    std::uint64_t size = 0;
    std::string err;
    if (!DeltaOutputSize(cut, &size, &err)) continue;
    samples::Bytes out(static_cast<std::size_t>(size));
    EXPECT_FALSE(ApplyDelta(s.old_data, cut, out, &err)) << "length " << len;
  }
}

}  // namespace
}  // namespace velmora::codec
