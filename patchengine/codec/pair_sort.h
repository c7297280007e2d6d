// Sorting only the suffixes that start at even positions, in half the memory of sorting them all:
// the text is read as a string of byte pairs (an alphabet of 65794 symbols) and its suffixes are
// sorted by induced sorting, whose working space is the output array itself. The encoder's match
// index is this array, two bytes per old byte instead of four.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patchengine/codec/packed_array.h"

namespace velmora::codec {

// The even positions of `text`, in the order of the suffixes that start there (a shorter suffix
// before a longer one it is a prefix of). Fails (returns false) if memory runs out; `text` must
// be shorter than 2^32 bytes.
bool SortEvenSuffixes(std::span<const std::uint8_t> text, std::vector<std::uint32_t>* out);
// The same, packed: each entry is the position halved, in as few bits as the largest needs.
bool SortEvenSuffixes(std::span<const std::uint8_t> text, PackedArray* out);

}  // namespace velmora::codec
