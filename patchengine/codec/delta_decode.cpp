// Applying a delta: header checks, then the codec named by its id.
#include "patchengine/codec/delta_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "patchengine/codec/delta_format.h"
#include "patchengine/codec/range_model.h"

namespace velmora::codec {
namespace {

bool Fail(std::string* err, const char* what) {
  if (err) *err = std::string("delta is corrupt: ") + what;
  return false;
}

bool Stopped(std::string* err) {
  if (err) *err = kDeltaStopped;
  return false;
}

// Counts work down to the next progress call. Without a progress function the count starts so
// high that it never runs out, and the only cost left is one subtraction and test per step.
class Ticker {
 public:
  explicit Ticker(const DeltaProgress& fn)
      : fn_(fn ? &fn : nullptr), budget_(fn ? kBudget : kNever) {}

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
constexpr std::uint64_t kCopyPiece = kProgressInterval;

// Every length and position read from the stream is checked against what is left of the output
// and of the old content before a byte is touched.
bool DecodeRangeBody(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> body,
                     std::span<std::uint8_t> out, Ticker& tick, std::string* err) {
  RangeDecoder rc(body);
  // The models are a few megabytes; running out of memory is an error, not an exception, since
  // the engine calls this from code no exception may leave.
  std::unique_ptr<RangeModel> model(new (std::nothrow) RangeModel);
  if (!model) {
    if (err) *err = "out of memory for the delta decoder";
    return false;
  }
  RangeModel& m = *model;
  const std::uint8_t* old_bytes = old_data.data();
  std::uint8_t* dst = out.data();
  const std::uint64_t n = out.size();
  const auto old_size = static_cast<std::int64_t>(old_data.size());
  std::uint64_t npos = 0;
  std::int64_t off = 0;
  while (npos < n) {
    off = m.CodeOffset(rc, off, 0);
    if (off > old_size || off < -static_cast<std::int64_t>(n)) {
      return Fail(err, "alignment out of range");
    }
    const std::uint64_t copy = m.CodeCopyLen(rc, 0);
    if (copy > n - npos) return Fail(err, "copy runs past the end of the output");
    if (copy > 0) {
      const std::int64_t opos = static_cast<std::int64_t>(npos) + off;
      if (opos < 0 || opos > old_size || copy > static_cast<std::uint64_t>(old_size - opos)) {
        return Fail(err, "copy reads outside the old content");
      }
      const std::uint8_t* src = old_bytes + opos;
      std::uint8_t* d = dst + npos;
      constexpr std::uint64_t kNone = ~std::uint64_t{0};
      std::uint64_t pending = kNone;
      std::uint64_t k = 0;
      for (;;) {
        std::uint64_t r = m.CodeRun(rc, 0);
        if (r > copy - k) return Fail(err, "unchanged run longer than its copy");
        while (r > kCopyPiece) {
          std::memcpy(d + k, src + k, kCopyPiece);
          k += kCopyPiece;
          r -= kCopyPiece;
          if (!tick.Spend(kCopyPiece, npos + k)) return Stopped(err);
        }
        std::memcpy(d + k, src + k, r);
        k += r;
        if (!tick.Spend(r + kProgressCodedWeight, npos + k)) return Stopped(err);
        if (k == copy) break;
        if (pending != kNone && k >= pending + 4) {
          m.Learn(src + pending, d + pending);
          pending = kNone;
        }
        if (copy - k >= 4) {
          if (m.CodeWordHit(rc, k > 0 ? src[k - 1] : 0u, 0) >= 0) {
            m.ApplyWord(src + k, d + k);
            k += 4;
            if (k == copy) break;
            continue;
          }
          if (pending == kNone) pending = k;
        }
        d[k] = static_cast<std::uint8_t>(src[k] + m.CodeDiff(rc, src[k], 0));
        if (++k == copy) break;
        if (rc.overrun() > 8) return Fail(err, "body is truncated");
      }
      if (pending != kNone && copy >= pending + 4) m.Learn(src + pending, d + pending);
      npos += copy;
    }
    const std::uint64_t lit = m.CodeLitLen(rc, 0);
    if (lit > n - npos) return Fail(err, "literal runs past the end of the output");
    if (copy == 0 && lit == 0) return Fail(err, "empty instruction");
    unsigned prev = npos > 0 ? dst[npos - 1] : 0;
    unsigned prev2 = npos > 1 ? dst[npos - 2] : 0;
    for (std::uint64_t i = 0; i < lit; ++i) {
      const unsigned b = m.CodeLiteral(rc, prev, prev2, 0);
      dst[npos + i] = static_cast<std::uint8_t>(b);
      prev2 = prev;
      prev = b;
      if (!tick.Spend(kProgressCodedWeight, npos + i + 1)) return Stopped(err);
    }
    npos += lit;
    if (rc.overrun() > 8) return Fail(err, "body is truncated");
  }
  if (rc.overrun() > 0) return Fail(err, "body is truncated");
  if (!rc.AtEnd()) return Fail(err, "body has data after its end");
  return true;
}

}  // namespace

bool DeltaOutputSize(std::span<const std::uint8_t> delta, std::uint64_t* size, std::string* err) {
  DeltaHeader h;
  if (!ParseHeader(delta, &h, err)) return false;
  *size = h.new_size;
  return true;
}

bool ApplyDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                std::span<std::uint8_t> out, std::string* err) {
  return ApplyDelta(old_data, delta, out, err, DeltaProgress());
}

bool ApplyDelta(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> delta,
                std::span<std::uint8_t> out, std::string* err, const DeltaProgress& progress) {
  DeltaHeader h;
  if (!ParseHeader(delta, &h, err)) return false;
  if (out.size() != h.new_size) {
    if (err) *err = "output buffer does not have the size the delta produces";
    return false;
  }
  if (old_data.size() != h.old_size) {
    if (err) {
      *err = "old content has " + std::to_string(old_data.size()) + " bytes, the delta expects " +
             std::to_string(h.old_size);
    }
    return false;
  }
  const auto body = delta.subspan(h.body_offset);
  Ticker tick(progress);
  switch (h.codec) {
    case CodecId::kStored:
      if (body.size() != h.new_size) {
        if (err) *err = "stored delta body has the wrong length";
        return false;
      }
      for (std::uint64_t pos = 0; pos < body.size();) {
        const std::uint64_t n = std::min<std::uint64_t>(kCopyPiece, body.size() - pos);
        std::memcpy(out.data() + pos, body.data() + pos, n);
        pos += n;
        if (!tick.Spend(n, pos)) return Stopped(err);
      }
      break;
    case CodecId::kRange:
      if (!DecodeRangeBody(old_data, body, out, tick, err)) return false;
      break;
  }
  // The check reads the whole output once more; on a large file that is long enough to need
  // its own progress calls.
  std::uint32_t crc = 0;
  for (std::uint64_t pos = 0; pos < out.size();) {
    const std::uint64_t n = std::min<std::uint64_t>(4 * kCopyPiece, out.size() - pos);
    crc = Crc32Extend(crc, out.subspan(pos, n));
    pos += n;
    if (!tick.Spend(n, out.size())) return Stopped(err);
  }
  if (crc != h.new_crc) {
    if (err) *err = "delta is corrupt: rebuilt content fails its checksum";
    return false;
  }
  return true;
}

}  // namespace velmora::codec
