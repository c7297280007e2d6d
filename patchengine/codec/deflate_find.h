// Finding the deflate streams inside a content, for codec 3: what the encoder replaces by their
// token forms before it makes a codec 2 delta between the results (native only).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patchengine/codec/deflate_tokens.h"

namespace velmora::codec::deflate {

struct Found {
  std::uint64_t start = 0, length = 0;  // the deflate bytes, after their zlib header
  Form form;
};

// Streams behind zlib headers (a compressed section's "ZLIB" and size lead up to one), in order,
// none overlapping, each at least kMinStream bytes. With `exact`, only those whose token form
// writes back into exactly their bytes, each form at most kMaxNewForm; without (the old side),
// every stream that reads, as the decoder reads them. Either side until the forms reach
// kMaxOldForms in all (streams that inflate a thousandfold would otherwise take the encoder's
// memory: a 1 MB file of them, 1 GB) and at most kMaxStreams, the first ones.
inline constexpr std::uint64_t kMinStream = 64;
std::vector<Found> FindStreams(std::span<const std::uint8_t> data, bool exact);

// How the encoder weighs codec 3 against codec 2. The bytes of the new streams that the old
// content does not hold bit for bit as one of its streams (those cost codec 2 next to nothing).
std::uint64_t ChangedStreamBytes(std::span<const std::uint8_t> old_data,
                                 const std::vector<Found>& olds,
                                 std::span<const std::uint8_t> new_data,
                                 const std::vector<Found>& news);
// What codec 2 would have to spend at least a byte each on: each new stream's bytes past the
// longest start it shares with an old stream (once the data differs, a stream's bits differ for
// good: codes change and the rest is shifted by bits). 0, which promises nothing, where finding
// it would compare more than kFloorWork bytes.
inline constexpr std::uint64_t kFloorWork = std::uint64_t{1} << 28;
std::uint64_t Codec2Floor(std::span<const std::uint8_t> old_data, const std::vector<Found>& olds,
                          std::span<const std::uint8_t> new_data, const std::vector<Found>& news);

// `data` with each found stream's bytes replaced by its token form. Each form is released once
// it is copied (the encoder needs only the result), so the forms are not held twice.
std::vector<std::uint8_t> WithForms(std::span<const std::uint8_t> data, std::vector<Found>* found);

}  // namespace velmora::codec::deflate
