// libFuzzer target for the delta decoder: every input is taken as a delta against a fixed old
// content, and must be refused or applied without stepping outside any buffer. Not part of the
// normal build (it needs clang); build and run it with
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//     tests/native/codec/codec_fuzz.cpp patchengine/codec/delta_decode.cpp \
//     patchengine/codec/delta_format.cpp -lz -o build/codec_fuzz
//   mkdir -p build/fuzz-corpus && cp tests/codec_samples/*.delta build/fuzz-corpus/
//   build/codec_fuzz -max_total_time=60 build/fuzz-corpus
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patchengine/codec/delta_decode.h"
#include "tests/codec_samples/sample_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto samples = velmora::codec::samples::Samples();
  const std::span<const std::uint8_t> delta(data, size);
  std::uint64_t out_size = 0;
  std::string err;
  if (!velmora::codec::DeltaOutputSize(delta, &out_size, &err)) return 0;
  if (out_size > (1u << 20)) return 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_size));
  // Only memory errors are faults here: a delta that passes its checksum may simply be another
  // valid delta. Whichever sample has the old size the header names gets past that check.
  for (const auto& s : samples) (void)velmora::codec::ApplyDelta(s.old_data, delta, out, &err);
  return 0;
}
