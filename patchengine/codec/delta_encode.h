// Making a delta: the build-side half of the codec (native only; it sorts suffixes of the old
// content).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora::codec {

struct EncodeOptions {
  // 9 and above choose among several matcher settings: codec 1 tries all at once (one thread
  // each) and keeps the smallest delta; codec 2 does so with its two for 2 MiB of new content and
  // more, and from `sample_from` on tries them on samples of the new content and makes the delta
  // with the better one, for about half the time. Lower levels take the first setting.
  int level = 9;
  std::size_t sample_from = std::size_t{20} << 20;
  // Which body to write: 1 range coded, 2 blocks of table-coded streams (applies fast and
  // streamed).
  int codec = 2;
  // Codec 2 only: where the new content holds deflate streams (zlib-compressed sections and the
  // like), also make a delta between the contents with the streams as their tokens, and keep it
  // (codec 3) when it is smaller.
  bool deflate = true;
  // Told how far into the new content the encoder has come (bytes), every few MiB and at the
  // end with its full size; always on the calling thread.
  std::function<void(std::uint64_t new_bytes_done)> progress = {};
};

// A delta that turns old_data into new_data; old_data may be empty (then it is plain compression).
bool MakeDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> new_data,
               std::vector<std::uint8_t>* delta, std::string* err, const EncodeOptions& = {});

}  // namespace velmora::codec
