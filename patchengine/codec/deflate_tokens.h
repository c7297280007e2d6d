// Deflate streams as the tokens they are made of, and back. Codec 3 codes compressed streams
// inside files by what they say rather than by their bits: each stream is read into a lossless
// "token form" (its uncompressed bytes, then a record of every block: its header bits, the
// literal runs and (length, distance) pairs, the padding bits), and the token form is written back
// into the very same bits with each block's own code lengths (canonical codes: the same lengths
// give the same codes). No LZ77 window is searched on either side, so nothing depends on how the
// original compressor chose its matches. zlib offers no way to read tokens or to write given
// tokens with given codes, so both directions are this codec's own.
//
// Token form of one stream:
//   U           the uncompressed bytes, all of them (a match's bytes too)
//   meta        per block: kind byte (bit 0 final, bits 1-2 type 0 stored / 1 fixed / 2 dynamic),
//               then stored: padding bits (1 byte), LEN (2 bytes, little-endian);
//               dynamic: header bit count (varint), the header bits (HLIT to the last code
//               length) packed from bit 0; fixed and dynamic: records of
//               varint literal-run, varint L (0 ends the block, else a match of length L + 2 and
//               its distance - 1 in 2 bytes, little-endian, follow);
//               after the final block, the bits left in its last byte (1 byte)
//   4 bytes     size of meta, little-endian
// Anything a stream could say that this form cannot record (length 258 written as code 284, a
// distance before the stream's start, an over-subscribed code) makes the reading fail, so the
// encoder leaves that stream as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patchengine/codec/delta_decode.h"

namespace velmora::codec::deflate {

// What a codec 3 delta may make the decoder hold: the old streams' forms in all, and one new
// stream's form. With the inner decoder's few MiB this keeps an apply well inside the engine's
// memory promise whatever the file size; the encoder leaves streams beyond them alone.
inline constexpr std::uint64_t kMaxOldForms = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxNewForm = std::uint64_t{32} << 20;
// Streams a delta may list on each side. The decoder keeps some hundred bytes for each old one
// before any is read, so a table of millions of tiny entries (two bytes each in the delta) would
// take its memory without it; real files have a few dozen.
inline constexpr std::uint64_t kMaxStreams = std::uint64_t{1} << 16;

// A deflate stream's bytes as they come, in pieces (the old file is read through a reader).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next piece; false when there is none (or reading failed: the source keeps its error).
  virtual bool More(const std::uint8_t** begin, const std::uint8_t** end) = 0;
};

// A token form in its two parts: the form is `data` followed by `meta` (whose last four bytes
// are its size).
struct Form {
  std::vector<std::uint8_t> data, meta;
  std::uint64_t size() const { return data.size() + meta.size(); }
};

// Reads the deflate stream at the start of `src` into its token form, `*out` (replaced), which may
// come to at most `cap` bytes; `*used` gets the stream's length in bytes. False when the bytes
// are no deflate stream this form can record, or the form would exceed `cap`. `length`, when
// known, is the stream's length: room for a typical form of it is taken at once rather than
// grown into (and copied) step by step.
bool ReadStream(ByteSource& src, std::size_t cap, Form* out, std::uint64_t* used,
                std::uint64_t length = 0);
bool ReadStream(std::span<const std::uint8_t> in, std::size_t cap, Form* out, std::uint64_t* used);

enum class WriteResult { kOk, kMalformed, kWrongLength, kSinkFailed };

// Writes the deflate bits a token form stands for into `out`, which must come to exactly
// `length` bytes (never more is written). The form comes from a delta, so every field is
// checked: kMalformed for a form that says something impossible, kWrongLength when the bits
// come to another length, kSinkFailed when `out` refused (its message in *err).
WriteResult WriteStream(std::span<const std::uint8_t> form, std::uint64_t length, NewWriter& out,
                        std::string* err);

}  // namespace velmora::codec::deflate
