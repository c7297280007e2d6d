// Applying a delta: header checks, then the codec named by its id.
#include "patchengine/codec/delta_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "patchengine/codec/decode_support.h"
#include "patchengine/codec/delta_format.h"
#include "patchengine/codec/range_model.h"
#include "patchengine/codec/span_reader.h"

namespace velmora::codec {
namespace {

// The output of a codec 1 body. Into a caller's buffer of the final size, or (streamed) into one
// that grows as bytes are really decoded, so a size the delta merely claims is never allocated.
class FixedOut {
 public:
  explicit FixedOut(std::span<std::uint8_t> out) : out_(out) {}
  // Room up to `end` (never beyond the final size, which the caller checked); null if none.
  std::uint8_t* Reserve(std::uint64_t /*end*/) { return out_.data(); }
  std::uint64_t size() const { return out_.size(); }

 private:
  std::span<std::uint8_t> out_;
};

class GrowingOut {
 public:
  explicit GrowingOut(std::uint64_t final_size) : final_(final_size) {}
  std::uint8_t* Reserve(std::uint64_t end) {
    if (end <= buf_.size()) return buf_.data();
    // Doubling keeps the copying linear; never past the final size.
    const std::uint64_t want = std::min(final_, std::max<std::uint64_t>(end, 2 * buf_.size()));
    if (want > static_cast<std::uint64_t>(SIZE_MAX)) return nullptr;
    try {
      buf_.resize(static_cast<std::size_t>(want));
    } catch (const std::exception&) {
      return nullptr;
    }
    return buf_.data();
  }
  std::uint64_t size() const { return final_; }
  std::vector<std::uint8_t>& bytes() { return buf_; }

 private:
  std::uint64_t final_;
  std::vector<std::uint8_t> buf_;
};

// Literals are produced in pieces of this many bytes, each checked against the end of the body,
// so a run claimed longer than the data can make stops when the data does.
constexpr std::uint64_t kLiteralPiece = 64 * 1024;

// Every length and position read from the stream is checked against what is left of the output
// and of the old content before a byte is touched.
template <class Out>
bool DecodeRangeBody(std::span<const std::uint8_t> old_data, std::span<const std::uint8_t> body,
                     Out& out, Ticker& tick, std::string* err) {
  RangeDecoder rc(body);
  // The models are a few megabytes; running out of memory is an error, not an exception, since
  // the engine calls this from code no exception may leave.
  std::unique_ptr<RangeModel> model(new (std::nothrow) RangeModel);
  if (!model) return NoMemory(err);
  RangeModel& m = *model;
  const std::uint8_t* old_bytes = old_data.data();
  std::uint8_t* dst = nullptr;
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
      if ((dst = out.Reserve(npos + copy)) == nullptr) return NoMemory(err);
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
      if (i % kLiteralPiece == 0) {
        if (rc.overrun() > 8) return Fail(err, "body is truncated");
        const std::uint64_t end = npos + std::min(lit, i + kLiteralPiece);
        if ((dst = out.Reserve(end)) == nullptr) return NoMemory(err);
      }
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

// The header checks every entry point shares.
bool CheckHeader(std::span<const std::uint8_t> delta, std::uint64_t old_size, DeltaHeader* h,
                 std::string* err) {
  if (!ParseHeader(delta, h, err)) return false;
  if (old_size != h->old_size) {
    if (err) {
      *err = "old content has " + std::to_string(old_size) + " bytes, the delta expects " +
             std::to_string(h->old_size);
    }
    return false;
  }
  return true;
}

// Stored bodies are copied in pieces, so the progress calls keep their pace through them.
template <class Sink>
bool CopyStored(std::span<const std::uint8_t> body, const DeltaHeader& h, Ticker& tick,
                std::string* err, Sink&& sink) {
  if (body.size() != h.new_size) {
    if (err) *err = "delta is corrupt: stored body has the wrong length";
    return false;
  }
  for (std::uint64_t pos = 0; pos < body.size();) {
    const std::uint64_t n = std::min<std::uint64_t>(kCopyPiece, body.size() - pos);
    if (!sink(body.subspan(pos, n), pos)) return false;
    pos += n;
    if (!tick.Spend(n, pos)) return Stopped(err);
  }
  return true;
}

bool ChecksumFails(std::string* err) {
  if (err) *err = "delta is corrupt: rebuilt content fails its checksum";
  return false;
}

// The check reads the whole output once more; on a large file that is long enough to need its
// own progress calls.
bool CheckOutput(std::span<const std::uint8_t> out, const DeltaHeader& h, Ticker& tick,
                 std::string* err) {
  std::uint32_t crc = 0;
  for (std::uint64_t pos = 0; pos < out.size();) {
    const std::uint64_t n = std::min<std::uint64_t>(4 * kCopyPiece, out.size() - pos);
    crc = Crc32Extend(crc, out.subspan(pos, n));
    pos += n;
    if (!tick.Spend(n, out.size())) return Stopped(err);
  }
  return crc == h.new_crc || ChecksumFails(err);
}

// A caller's buffer of the final size, filled in order through the writer interface.
class SpanWriter final : public NewWriter {
 public:
  explicit SpanWriter(std::span<std::uint8_t> out) : out_(out) {}
  bool Write(std::span<const std::uint8_t> data, std::string* err) override {
    if (data.size() > out_.size() - pos_) {
      if (err) *err = "delta is corrupt: output longer than its header says";
      return false;
    }
    if (!data.empty()) std::memcpy(out_.data() + pos_, data.data(), data.size());
    pos_ += data.size();
    return true;
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
};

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
  if (!CheckHeader(delta, old_data.size(), &h, err)) return false;
  if (out.size() != h.new_size) {
    if (err) *err = "output buffer does not have the size the delta produces";
    return false;
  }
  const auto body = delta.subspan(h.body_offset);
  Ticker tick(progress);
  switch (h.codec) {
    case CodecId::kStored:
      if (!CopyStored(body, h, tick, err,
                      [&](std::span<const std::uint8_t> piece, std::uint64_t pos) {
                        std::memcpy(out.data() + pos, piece.data(), piece.size());
                        return true;
                      })) {
        return false;
      }
      break;
    case CodecId::kRange: {
      FixedOut fixed(out);
      if (!DecodeRangeBody(old_data, body, fixed, tick, err)) return false;
      break;
    }
    case CodecId::kBlock: {
      SpanReader reader(old_data);
      SpanWriter writer(out);
      return DecodeBlockBody(reader, body, h, writer, tick, err);
    }
    case CodecId::kDeflate: {
      SpanReader reader(old_data);
      SpanWriter writer(out);
      return DecodeDeflateBody(reader, body, h, writer, err, progress);
    }
  }
  return CheckOutput(out, h, tick, err);
}

bool ApplyDeltaStreamed(OldReader& old, std::span<const std::uint8_t> delta, NewWriter& out,
                        std::string* err, const DeltaProgress& progress) {
  DeltaHeader h;
  if (!CheckHeader(delta, old.Size(), &h, err)) return false;
  const auto body = delta.subspan(h.body_offset);
  Ticker tick(progress);
  switch (h.codec) {
    case CodecId::kStored: {
      std::uint32_t crc = 0;
      if (!CopyStored(body, h, tick, err, [&](std::span<const std::uint8_t> piece, std::uint64_t) {
            crc = Crc32Extend(crc, piece);
            return out.Write(piece, err);
          })) {
        return false;
      }
      return crc == h.new_crc || ChecksumFails(err);
    }
    case CodecId::kRange: {
      // Older deltas: the whole old content in memory (its real size, which the reader gave
      // and the header agreed with), the output built in memory as it is decoded.
      std::vector<std::uint8_t> old_data;
      try {
        old_data.resize(static_cast<std::size_t>(h.old_size));
      } catch (const std::exception&) {
        return NoMemory(err);
      }
      for (std::uint64_t pos = 0; pos < old_data.size();) {
        const std::uint64_t n = std::min<std::uint64_t>(4 * kCopyPiece, old_data.size() - pos);
        if (!old.Read(pos, std::span(old_data).subspan(pos, n), err)) return false;
        pos += n;
      }
      GrowingOut grown(h.new_size);
      if (!DecodeRangeBody(old_data, body, grown, tick, err)) return false;
      std::vector<std::uint8_t>& bytes = grown.bytes();
      if (bytes.size() != h.new_size) return Fail(err, "body ends before its output");
      if (!CheckOutput(bytes, h, tick, err)) return false;
      for (std::uint64_t pos = 0; pos < bytes.size();) {
        const std::uint64_t n = std::min<std::uint64_t>(4 * kCopyPiece, bytes.size() - pos);
        if (!out.Write(std::span<const std::uint8_t>(bytes).subspan(pos, n), err)) return false;
        pos += n;
      }
      return true;
    }
    case CodecId::kBlock:
      return DecodeBlockBody(old, body, h, out, tick, err);
    case CodecId::kDeflate:
      return DecodeDeflateBody(old, body, h, out, err, progress);
  }
  return false;
}

}  // namespace velmora::codec
