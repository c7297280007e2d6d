// What the decoders of the different codec ids share: error messages, the pacing of progress
// calls, and the entry of the streamed codec (which lives in its own files).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_format.h"

namespace velmora::codec {

inline bool Fail(std::string* err, const char* what) {
  if (err) *err = std::string("delta is corrupt: ") + what;
  return false;
}

inline bool Stopped(std::string* err) {
  if (err) *err = kDeltaStopped;
  return false;
}

inline bool NoMemory(std::string* err) {
  if (err) *err = kDeltaOutOfMemory;
  return false;
}

// Counts work down to the next progress call. Without a progress function the count starts so
// high that it never runs out, and the only cost left is one subtraction and test per step.
class Ticker {
 public:
  explicit Ticker(const DeltaProgress& fn)
      : fn_(fn ? &fn : nullptr), budget_(fn ? kBudget : kNever) {}

  // The closing call, with the whole output done: always made when there is a function.
  bool Last(std::uint64_t done) { return fn_ == nullptr || (*fn_)(done); }

  // Spends `cost`; false when the progress function was due and said stop.
  bool Spend(std::uint64_t cost, std::uint64_t done) {
    budget_ -= static_cast<std::int64_t>(cost);
    return budget_ > 0 || Fire(done);
  }

 private:
  static constexpr auto kBudget = static_cast<std::int64_t>(kProgressInterval);
  static constexpr std::int64_t kNever = std::int64_t{1} << 62;

  bool Fire(std::uint64_t done) {
    budget_ = kBudget;
    return (*fn_)(done);
  }

  const DeltaProgress* fn_;
  std::int64_t budget_;
};

// Plain copies are cheap but can be long; they go in pieces so that the progress calls keep
// their pace through them.
inline constexpr std::uint64_t kCopyPiece = kProgressInterval;

// Decodes a codec 2 body (after the header `h`) from `old` into `out`, checking the CRC as it
// goes; true only when all of it was rebuilt and matched.
bool DecodeBlockBody(OldReader& old, std::span<const std::uint8_t> body, const DeltaHeader& h,
                     NewWriter& out, Ticker& tick, std::string* err);

// Decodes a codec 3 body (deflate_decode.cpp); checks the CRC of the whole output.
bool DecodeDeflateBody(OldReader& old, std::span<const std::uint8_t> body, const DeltaHeader& h,
                       NewWriter& out, std::string* err, const DeltaProgress& progress);

}  // namespace velmora::codec
