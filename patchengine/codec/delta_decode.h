// Applying a delta: the part of the codec that travels inside the engine DLL and the native apply.
// It depends on nothing but the standard library and zlib so that it builds for both trees.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace velmora::codec {

// First byte of every delta: which codec wrote it. New codecs take new ids; old ids stay readable.
enum class CodecId : std::uint8_t {
  kStored = 0,   // the new content verbatim, for content that does not shrink
  kRange = 1,    // matched copies from old + difference bytes + literals, range coded
  kBlock = 2,    // blocks of table-coded streams; applies streamed, with bounded memory
  kDeflate = 3,  // a codec 2 delta between the contents with deflate streams as their tokens
};

// Size of the new content a delta produces (from its header); false if the header is bad.
bool DeltaOutputSize(std::span<const std::uint8_t> delta, std::uint64_t* size, std::string* err);

// Rebuilds new content from old content and a delta into `out` (exactly DeltaOutputSize bytes).
// Every malformed or truncated delta is rejected with an error, never read or written out of
// bounds.
bool ApplyDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                std::span<std::uint8_t> out, std::string* err);

// Told how many bytes of the output are rebuilt so far; returning false stops the rebuild.
using DeltaProgress = std::function<bool(std::uint64_t done)>;

// Bytes of output between two calls of the progress function; literals and changed bytes, which
// cost far more to decode than copied ones, count kProgressCodedWeight each, so the calls come at
// about even intervals of work whatever the content.
inline constexpr std::uint64_t kProgressInterval = 64 * 1024;
inline constexpr std::uint64_t kProgressCodedWeight = 16;

// What `err` says when the progress function stopped the rebuild.
inline constexpr const char* kDeltaStopped = "the rebuild was stopped";
// What `err` says when the decoder could not get the memory it needed (it never throws for it).
inline constexpr const char* kDeltaOutOfMemory = "out of memory for the delta decoder";

// As above, and calls `progress` (when set) after every kProgressInterval of work, the checksum
// pass over the finished output included (there `done` stays at the full size); a false answer
// ends the rebuild at once, with kDeltaStopped in `err` and `out` partly written.
bool ApplyDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                std::span<std::uint8_t> out, std::string* err, const DeltaProgress& progress);

// The old content, read at random positions (the engine serves it through bounded windows, so a
// file far larger than the address space can be patched).
class OldReader {
 public:
  virtual ~OldReader() = default;
  virtual std::uint64_t Size() const = 0;
  // Bytes [offset, offset + out.size()) of the old content; false (with *err) on a read failure.
  virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) = 0;
  // Optional: the bytes [offset, offset + size) where they already lie in memory (the whole
  // content mapped, or inside the window a reader holds), so the decoder copies them without a
  // Read. Empty when they are not at hand; the decoder then reads them.
  virtual std::span<const std::uint8_t> View(std::uint64_t /*offset*/, std::uint64_t /*size*/) {
    return {};
  }
};

// Where the new content goes, strictly in order.
class NewWriter {
 public:
  virtual ~NewWriter() = default;
  // The next bytes of the new content, in order; false (with *err) on a write failure.
  virtual bool Write(std::span<const std::uint8_t> data, std::string* err) = 0;
};

// Any codec id: ids 0, 2 and 3 stream with bounded memory; id 1 reads the old content whole and
// builds the new content in memory first (older deltas only). Progress as in ApplyDelta. The
// writer may have received bytes when this fails (a damaged delta is noticed where it goes
// wrong, at the latest by the checksum at the end), so the caller writes to a place it can
// discard. Memory never follows the sizes a delta claims, only what its data really produces.
bool ApplyDeltaStreamed(OldReader& old, std::span<const std::uint8_t> delta, NewWriter& out,
                        std::string* err, const DeltaProgress& progress = {});

}  // namespace velmora::codec
