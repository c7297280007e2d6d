// Applying a codec 3 body (docs/delta-codec.md): a table of the deflate streams in the old and the
// new content, then a whole delta between their token forms. The old streams are read into their
// token forms once, in memory (at most kMaxOldForms in all); the inner delta reads the old content
// with the forms in place of the streams, and each new stream's form, as it comes out of the inner
// delta, is written back into deflate bits before the bytes after it pass on.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "patchengine/codec/decode_support.h"
#include "patchengine/codec/deflate_tokens.h"
#include "patchengine/codec/span_reader.h"

namespace velmora::codec {
namespace {

using deflate::kMaxNewForm;
using deflate::kMaxOldForms;
using deflate::kMaxStreams;
// The largest old content with its forms that is put in one piece when the old content is in
// memory already: with the forms it replaces, the new form and the inner decoder, the apply
// stays within 256 MiB.
constexpr std::uint64_t kMaxFlat = std::uint64_t{96} << 20;

enum DeflateError {
  kTableTruncated = 1,
  kStreamOutside = 2,
  kOldStreamUnreadable = 3,
  kInnerCodec = 4,
  kInnerSizes = 5,
  kFormMalformed = 6,
  kStreamLength = 7,
  kChecksum = 8,
  kTooManyStreams = 9,
};
constexpr const char* kDeflateErrors[] = {
    "",
    "stream table is truncated",
    "stream lies outside its content",
    "old stream cannot be read into its token form within 64 MiB",
    "inner delta uses a codec other than 0 or 2",
    "inner delta's sizes do not match the stream table",
    "stream's token form is malformed",
    "rebuilt stream has the wrong length",
    "rebuilt content fails its checksum",
    "stream table lists more than 65536 streams",
};

bool Bad(std::string* err, DeflateError e) {
  if (err) {
    *err = std::string("delta is corrupt: ") + kDeflateErrors[e] + " (codec 3 error " +
           std::to_string(static_cast<int>(e)) + ")";
  }
  return false;
}

struct Stream {
  std::uint64_t start = 0, length = 0, form = 0;  // form: size of its token form
};

// One side's table: streams in order, each after the end of the one before, inside `size`.
bool ReadTable(std::span<const std::uint8_t> body, std::size_t* pos, std::uint64_t size,
               bool with_form, std::vector<Stream>* out, std::string* err) {
  std::uint64_t n;
  if (!ReadVarint(body, pos, &n)) return Bad(err, kTableTruncated);
  if (n > kMaxStreams) return Bad(err, kTooManyStreams);
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    Stream s;
    std::uint64_t gap;
    if (!ReadVarint(body, pos, &gap) || !ReadVarint(body, pos, &s.length) ||
        (with_form && !ReadVarint(body, pos, &s.form))) {
      return Bad(err, kTableTruncated);
    }
    if (gap > size - end || s.length == 0 || s.length > size - end - gap) {
      return Bad(err, kStreamOutside);
    }
    if (with_form && (s.form < 4 || s.form > kMaxNewForm)) return Bad(err, kStreamOutside);
    s.start = end + gap;
    end = s.start + s.length;
    out->push_back(s);
  }
  return true;
}

// An old stream's bytes, read through the old reader in pieces.
class ReaderSource final : public deflate::ByteSource {
 public:
  ReaderSource(OldReader& r, std::uint64_t start, std::uint64_t length)
      : r_(r), pos_(start), end_(start + length) {}
  bool More(const std::uint8_t** b, const std::uint8_t** e) override {
    if (pos_ == end_ || failed_) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf_, end_ - pos_));
    if (!r_.Read(pos_, std::span(buf_, n), &err_)) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    *b = buf_;
    *e = buf_ + n;
    return true;
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return err_; }

 private:
  OldReader& r_;
  std::uint64_t pos_, end_;
  bool failed_ = false;
  std::string err_;
  std::uint8_t buf_[64 * 1024];
};

// The old content with each listed stream's token form in its place.
class FormOldReader final : public OldReader {
 public:
  explicit FormOldReader(OldReader& old) : old_(old) {}
  // Appends the next piece: plain old bytes from `src`, or a form (when `mem` is set).
  void Add(std::uint64_t src, std::uint64_t len, const std::vector<std::uint8_t>* mem) {
    if (len == 0) return;
    segs_.push_back({size_, len, src, mem});
    size_ += len;
  }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    if (offset > size_ || out.size() > size_ - offset) {
      if (err) *err = "read outside the old content";
      return false;
    }
    std::size_t i = Find(offset);
    for (std::size_t done = 0; done < out.size(); ++i) {
      const Seg& s = segs_[i];
      const std::uint64_t in = offset + done - s.t;
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(s.len - in, out.size() - done));
      if (s.mem != nullptr) {
        std::memcpy(out.data() + done, s.mem->data() + in, n);
      } else if (!old_.Read(s.src + in, out.subspan(done, n), err)) {
        return false;
      }
      done += n;
    }
    return true;
  }
  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t size) override {
    if (offset > size_ || size > size_ - offset || size == 0) return {};
    const Seg& s = segs_[Find(offset)];
    const std::uint64_t in = offset - s.t;
    if (size > s.len - in) return {};
    if (s.mem != nullptr) return std::span(*s.mem).subspan(in, size);
    return old_.View(s.src + in, size);
  }

 private:
  struct Seg {
    std::uint64_t t, len, src;
    const std::vector<std::uint8_t>* mem;
  };
  std::size_t Find(std::uint64_t offset) const {
    const auto it = std::upper_bound(segs_.begin(), segs_.end(), offset,
                                     [](std::uint64_t o, const Seg& s) { return o < s.t; });
    return static_cast<std::size_t>(it - segs_.begin()) - 1;
  }
  OldReader& old_;
  std::vector<Seg> segs_;
  std::uint64_t size_ = 0;
};

// The final output: counted and checksummed on its way to the caller's writer.
class CheckedOut final : public NewWriter {
 public:
  explicit CheckedOut(NewWriter& out) : out_(out) {}
  bool Write(std::span<const std::uint8_t> data, std::string* err) override {
    crc_ = Crc32Extend(crc_, data);
    total_ += data.size();
    return out_.Write(data, err);
  }
  std::uint32_t crc() const { return crc_; }
  std::uint64_t total() const { return total_; }

 private:
  NewWriter& out_;
  std::uint32_t crc_ = 0;
  std::uint64_t total_ = 0;
};

// Takes the inner delta's output (the new content with token forms in place of the streams):
// plain bytes pass on, each stream's form is collected and written back into deflate bits.
class FormNewWriter final : public NewWriter {
 public:
  FormNewWriter(const std::vector<Stream>& streams, NewWriter& out)
      : streams_(streams), out_(out) {}
  bool Write(std::span<const std::uint8_t> data, std::string* err) override {
    while (!data.empty()) {
      if (next_ < streams_.size() && plain_ == streams_[next_].start) {
        const Stream& s = streams_[next_];
        // Room for the size the table says (at most kMaxNewForm), filled only as bytes come.
        if (form_.empty()) form_.reserve(static_cast<std::size_t>(s.form));
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), s.form - form_.size()));
        form_.insert(form_.end(), data.begin(), data.begin() + n);
        data = data.subspan(n);
        if (form_.size() < s.form) continue;
        if (!Rebuild(s, err)) return false;
        continue;
      }
      const std::uint64_t until =
          next_ < streams_.size() ? streams_[next_].start - plain_ : ~std::uint64_t{0};
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), until));
      if (!out_.Write(data.first(n), err)) return false;
      plain_ += n;
      data = data.subspan(n);
    }
    return true;
  }
  // True when every stream was rebuilt.
  bool Finish(std::string* err) { return next_ == streams_.size() || Bad(err, kInnerSizes); }

 private:
  bool Rebuild(const Stream& s, std::string* err) {
    switch (deflate::WriteStream(form_, s.length, out_, err)) {
      case deflate::WriteResult::kOk:
        break;
      case deflate::WriteResult::kMalformed:
        return Bad(err, kFormMalformed);
      case deflate::WriteResult::kWrongLength:
        return Bad(err, kStreamLength);
      case deflate::WriteResult::kSinkFailed:
        return false;
    }
    form_.clear();
    plain_ += s.length;
    ++next_;
    return true;
  }

  const std::vector<Stream>& streams_;
  NewWriter& out_;
  std::size_t next_ = 0;
  std::uint64_t plain_ = 0;  // bytes of the final output so far
  std::vector<std::uint8_t> form_;
};

bool Decode(OldReader& old, std::span<const std::uint8_t> body, const DeltaHeader& h,
            NewWriter& out, std::string* err, const DeltaProgress& progress) {
  std::size_t pos = 0;
  std::vector<Stream> olds, news;
  if (!ReadTable(body, &pos, h.old_size, false, &olds, err) ||
      !ReadTable(body, &pos, h.new_size, true, &news, err)) {
    return false;
  }
  // The old forms, read once.
  std::vector<deflate::Form> forms(olds.size());
  FormOldReader told(old);
  std::uint64_t total = 0, at = 0;
  for (std::size_t i = 0; i < olds.size(); ++i) {
    // Off the stack: the engine's threads keep theirs small.
    const auto source = std::make_unique<ReaderSource>(old, olds[i].start, olds[i].length);
    ReaderSource& src = *source;
    std::uint64_t used = 0;
    const auto cap = static_cast<std::size_t>(kMaxOldForms - total);
    if (!deflate::ReadStream(src, cap, &forms[i], &used, olds[i].length)) {
      if (src.failed()) {
        if (err) *err = src.error();
        return false;
      }
      return Bad(err, kOldStreamUnreadable);
    }
    if (used != olds[i].length) return Bad(err, kOldStreamUnreadable);
    total += forms[i].size();
    told.Add(at, olds[i].start - at, nullptr);
    told.Add(0, forms[i].data.size(), &forms[i].data);
    told.Add(0, forms[i].meta.size(), &forms[i].meta);
    at = olds[i].start + olds[i].length;
  }
  told.Add(at, h.old_size - at, nullptr);

  const auto inner = body.subspan(pos);
  DeltaHeader ih;
  if (!ParseHeader(inner, &ih, err)) return false;
  if (ih.codec != CodecId::kStored && ih.codec != CodecId::kBlock) return Bad(err, kInnerCodec);
  std::uint64_t tnew = h.new_size;
  for (const Stream& s : news) tnew += s.form - s.length;  // mod 2^64, compared below
  std::uint64_t form_sum = 0, length_sum = 0;
  for (const Stream& s : news) {
    form_sum += s.form;
    length_sum += s.length;
  }
  if (ih.old_size != told.Size() || ih.new_size != tnew || form_sum > ih.new_size ||
      ih.new_size - form_sum != h.new_size - length_sum) {
    return Bad(err, kInnerSizes);
  }

  CheckedOut checked(out);
  FormNewWriter tw(news, checked);
  // Progress counts the inner output, scaled to the final size.
  const double scale =
      tnew == 0 ? 0.0 : static_cast<double>(h.new_size) / static_cast<double>(tnew);
  DeltaProgress scaled;
  if (progress) {
    scaled = [&](std::uint64_t done) {
      const auto d = static_cast<std::uint64_t>(static_cast<double>(done) * scale);
      return progress(std::min(d, h.new_size));
    };
  }
  // Old content that lies whole in memory (a mapped file) gets its forms beside it in one piece
  // too, where that is small, so the inner decoder copies from it in place instead of through
  // its page cache.
  std::vector<std::uint8_t> flat;
  if (told.Size() <= kMaxFlat && h.old_size > 0 && old.View(0, h.old_size).size() == h.old_size) {
    flat.resize(static_cast<std::size_t>(told.Size()));
    if (!told.Read(0, flat, err)) return false;
    std::vector<deflate::Form>().swap(forms);
    SpanReader whole(flat);
    if (!ApplyDeltaStreamed(whole, inner, tw, err, scaled)) return false;
  } else if (!ApplyDeltaStreamed(told, inner, tw, err, scaled)) {
    return false;
  }
  if (!tw.Finish(err)) return false;
  if (checked.total() != h.new_size || checked.crc() != h.new_crc) return Bad(err, kChecksum);
  return true;
}

}  // namespace

bool DecodeDeflateBody(OldReader& old, std::span<const std::uint8_t> body, const DeltaHeader& h,
                       NewWriter& out, std::string* err, const DeltaProgress& progress) {
  // Tables and buffers grow with what the delta really holds; running out of memory for them is
  // an error, not an exception, since the engine calls this from code no exception may leave.
  try {
    return Decode(old, body, h, out, err, progress);
  } catch (const std::exception&) {
    return NoMemory(err);
  }
}

}  // namespace velmora::codec
