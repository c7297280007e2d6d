// Finding deflate streams for codec 3 (see deflate_find.h). Every byte pair that is a valid zlib
// header (deflate, a window of at most 32 KiB, no preset dictionary, the check bits right) is tried
// as the start of one; anything else almost always fails within a few symbols (a code that does
// not exist, a distance before the start), so the search costs little beside the real streams.
#include "patchengine/codec/deflate_find.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora::codec::deflate {
namespace {

bool ZlibHeader(std::uint8_t cmf, std::uint8_t flg) {
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 &&
         ((static_cast<unsigned>(cmf) << 8) | flg) % 31 == 0;
}

// Compares what the writer makes with the stream's own bytes, stopping at the first difference.
class SameAs final : public NewWriter {
 public:
  explicit SameAs(std::span<const std::uint8_t> want) : want_(want) {}
  bool Write(std::span<const std::uint8_t> data, std::string*) override {
    if (data.size() > want_.size() - pos_ ||
        std::memcmp(data.data(), want_.data() + pos_, data.size()) != 0) {
      return false;
    }
    pos_ += data.size();
    return true;
  }

 private:
  std::span<const std::uint8_t> want_;
  std::size_t pos_ = 0;
};

bool WritesBack(const Form& f, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> joined;
  joined.reserve(f.data.size() + f.meta.size());
  joined.insert(joined.end(), f.data.begin(), f.data.end());
  joined.insert(joined.end(), f.meta.begin(), f.meta.end());
  SameAs same(bytes);
  std::string err;
  return WriteStream(joined, bytes.size(), same, &err) == WriteResult::kOk;
}

}  // namespace

std::vector<Found> FindStreams(std::span<const std::uint8_t> data, bool exact) {
  std::vector<Found> out;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i + 2 < data.size() && out.size() < kMaxStreams;) {
    if (!ZlibHeader(data[i], data[i + 1])) {
      ++i;
      continue;
    }
    Found f;
    f.start = i + 2;
    const auto cap = static_cast<std::size_t>(
        std::min(kMaxOldForms - total, exact ? kMaxNewForm : kMaxOldForms));
    if (!ReadStream(data.subspan(i + 2), cap, &f.form, &f.length) || f.length < kMinStream ||
        (exact && !WritesBack(f.form, data.subspan(i + 2, f.length)))) {
      ++i;
      continue;
    }
    total += f.form.size();
    i = static_cast<std::size_t>(f.start + f.length);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::uint8_t> WithForms(std::span<const std::uint8_t> data, std::vector<Found>* found) {
  std::uint64_t size = data.size();
  for (const Found& f : *found) size += f.form.size() - f.length;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size));
  std::size_t at = 0;
  for (Found& f : *found) {
    out.insert(out.end(), data.begin() + at, data.begin() + static_cast<std::ptrdiff_t>(f.start));
    out.insert(out.end(), f.form.data.begin(), f.form.data.end());
    out.insert(out.end(), f.form.meta.begin(), f.form.meta.end());
    Form().data.swap(f.form.data);
    Form().meta.swap(f.form.meta);
    at = static_cast<std::size_t>(f.start + f.length);
  }
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return out;
}

}  // namespace velmora::codec::deflate
