// The 32-bit decoder inside the engine must rebuild exactly what the native encoder meant: these
// deltas were made natively (tests/codec_samples/), with codecs 1, 2 and 3, and are applied
// here by the Windows build, in memory and streamed.
#include <gtest/gtest.h>

#include <algorithm>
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

// Old content from memory in small reads, new content collected: the streamed path the engine
// takes for large files.
class PieceReader final : public OldReader {
 public:
  explicit PieceReader(const samples::Bytes& d) : d_(d) {}
  std::uint64_t Size() const override { return d_.size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    if (offset > d_.size() || out.size() > d_.size() - offset) {
      *err = "read outside the old content";
      return false;
    }
    std::copy_n(d_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  const samples::Bytes& d_;
};

class CollectWriter final : public NewWriter {
 public:
  bool Write(std::span<const std::uint8_t> data, std::string*) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return true;
  }
  samples::Bytes bytes;
};

TEST(CodecWin, NativeDeltasRebuildTheSameBytesStreamed) {
  for (const auto& s : samples::Samples()) {
    SCOPED_TRACE(s.file);
    const auto delta = ReadSample(s.file);
    PieceReader reader(s.old_data);
    CollectWriter writer;
    std::string err;
    ASSERT_TRUE(ApplyDeltaStreamed(reader, delta, writer, &err)) << err;
    EXPECT_TRUE(writer.bytes == s.new_data);
  }
}

// Deltas whose contents are kept as files (codec 3: streams rebuilt from their tokens), applied
// streamed through small reads as the engine does.
TEST(CodecWin, KeptDeltasWithKeptContentsRebuildTheSameBytes) {
  for (const auto& s : samples::FileSamples()) {
    SCOPED_TRACE(s.file);
    const auto delta = ReadSample(s.file);
    const auto old_data = ReadSample(s.old_file), new_data = ReadSample(s.new_file);
    ASSERT_EQ(delta.at(0), s.codec);
    PieceReader reader(old_data);
    CollectWriter writer;
    std::string err;
    ASSERT_TRUE(ApplyDeltaStreamed(reader, delta, writer, &err)) << err;
    EXPECT_TRUE(writer.bytes == new_data);
    samples::Bytes out(new_data.size());
    ASSERT_TRUE(ApplyDelta(old_data, delta, out, &err)) << err;
    EXPECT_TRUE(out == new_data);
  }
}

TEST(CodecWin, TruncatedDeltasAreRefused) {
  for (const auto& s : samples::Samples()) {
    if (s.new_data.size() > 0 && ReadSample(s.file).size() > 4096) continue;
    SCOPED_TRACE(s.file);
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
}

}  // namespace
}  // namespace velmora::codec
