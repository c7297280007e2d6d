// libFuzzer target for the delta decoder: every input is taken as a delta against the fixed old
// contents of the samples, and must be refused or applied without stepping outside any buffer or
// taking memory for sizes it only claims. It applies streamed into a writer that only counts, so
// there is no cap on the output size: an allocation that follows a claimed size shows up as the
// fuzzer's out-of-memory report (run it with -rss_limit_mb). Deltas whose output would take long
// to produce are cut short by the progress function. The same input is also taken as a deflate
// stream to read into its token form, and as a token form to write back (codec 3's two halves),
// which must never read past it nor write more than they were allowed. Not part of the normal
// build (it needs clang); build and run it from the top of the tree (it reads the kept codec 3
// sample's old content from tests/codec_samples/) with
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//     tests/native/codec/codec_fuzz.cpp patchengine/codec/delta_decode.cpp \
//     patchengine/codec/block_decode.cpp patchengine/codec/delta_format.cpp \
//     patchengine/codec/crc32.cpp patchengine/codec/range_model.cpp \
//     patchengine/codec/deflate_bits.cpp patchengine/codec/deflate_read.cpp \
//     patchengine/codec/deflate_write.cpp patchengine/codec/deflate_decode.cpp -lz \
//     -o build/codec_fuzz
//   mkdir -p build/fuzz-corpus && cp tests/codec_samples/*.delta build/fuzz-corpus/
//   build/codec_fuzz -max_total_time=60 -rss_limit_mb=512 build/fuzz-corpus
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patchengine/codec/deflate_tokens.h"
#include "patchengine/codec/delta_decode.h"
#include "tests/codec_samples/sample_content.h"

namespace {

class Reader final : public velmora::codec::OldReader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& d) : d_(d) {}
  std::uint64_t Size() const override { return d_.size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    if (offset > d_.size() || out.size() > d_.size() - offset) {
      // The decoder checks every range against Size() first; a read outside it is its fault.
      __builtin_trap();
    }
    if (!out.empty()) std::memcpy(out.data(), d_.data() + offset, out.size());
    (void)err;
    return true;
  }

 private:
  const std::vector<std::uint8_t>& d_;
};

class Counter final : public velmora::codec::NewWriter {
 public:
  bool Write(std::span<const std::uint8_t> data, std::string*) override {
    written += data.size();
    return true;
  }
  std::uint64_t written = 0;
};

// The old contents the kept deltas were made against.
std::vector<std::vector<std::uint8_t>> OldContents() {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& s : velmora::codec::samples::Samples()) out.push_back(s.old_data);
  for (const auto& s : velmora::codec::samples::FileSamples()) {
    std::ifstream f(std::string("tests/codec_samples/") + s.old_file, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

void TokenForms(std::span<const std::uint8_t> data) {
  namespace deflate = velmora::codec::deflate;
  deflate::Form form;
  std::uint64_t used = 0;
  if (deflate::ReadStream(data, 1 << 20, &form, &used)) {
    if (used > data.size() || form.size() > (1 << 20)) __builtin_trap();
  }
  Counter out;
  std::string err;
  const std::uint64_t limit = 1 << 16;
  if (deflate::WriteStream(data, limit, out, &err) == deflate::WriteResult::kOk &&
      out.written != limit) {
    __builtin_trap();
  }
  if (out.written > limit) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto olds = OldContents();
  const std::span<const std::uint8_t> delta(data, size);
  TokenForms(delta);
  std::uint64_t out_size = 0;
  std::string err;
  if (!velmora::codec::DeltaOutputSize(delta, &out_size, &err)) return 0;
  // Only memory errors are faults here: a delta that passes its checksum may simply be another
  // valid delta. Whichever sample has the old size the header names gets past that check.
  for (const auto& old_data : olds) {
    Reader reader(old_data);
    Counter out;
    const std::uint64_t budget = 4u << 20;
    (void)velmora::codec::ApplyDeltaStreamed(reader, delta, out, &err,
                                             [&](std::uint64_t done) { return done < budget; });
    if (out.written > out_size) __builtin_trap();  // more output than the header allows
  }
  return 0;
}
