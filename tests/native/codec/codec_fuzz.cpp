// libFuzzer target for the delta decoder: every input is taken as a delta against the fixed old
// contents of the samples, and must be refused or applied without stepping outside any buffer or
// taking memory for sizes it only claims. It applies streamed into a writer that only counts, so
// there is no cap on the output size: an allocation that follows a claimed size shows up as the
// fuzzer's out-of-memory report (run it with -rss_limit_mb). Deltas whose output would take long
// to produce are cut short by the progress function. Not part of the normal build (it needs
// clang); build and run it with
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//     tests/native/codec/codec_fuzz.cpp patchengine/codec/delta_decode.cpp \
//     patchengine/codec/block_decode.cpp patchengine/codec/delta_format.cpp \
//     patchengine/codec/crc32.cpp patchengine/codec/range_model.cpp -lz -o build/codec_fuzz
//   mkdir -p build/fuzz-corpus && cp tests/codec_samples/*.delta build/fuzz-corpus/
//   build/codec_fuzz -max_total_time=60 -rss_limit_mb=512 build/fuzz-corpus
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto samples = velmora::codec::samples::Samples();
  const std::span<const std::uint8_t> delta(data, size);
  std::uint64_t out_size = 0;
  std::string err;
  if (!velmora::codec::DeltaOutputSize(delta, &out_size, &err)) return 0;
  // Only memory errors are faults here: a delta that passes its checksum may simply be another
  // valid delta. Whichever sample has the old size the header names gets past that check.
  for (const auto& s : samples) {
    Reader reader(s.old_data);
    Counter out;
    const std::uint64_t budget = 4u << 20;
    (void)velmora::codec::ApplyDeltaStreamed(reader, delta, out, &err,
                                             [&](std::uint64_t done) { return done < budget; });
    if (out.written > out_size) __builtin_trap();  // more output than the header allows
  }
  return 0;
}
