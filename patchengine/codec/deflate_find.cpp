// Finding deflate streams for codec 3 (see deflate_find.h). Every byte pair that is a valid zlib
// header (deflate, a window of at most 32 KiB, no preset dictionary, the check bits right) is tried
// as the start of one; anything else almost always fails within a few symbols (a code that does
// not exist, a distance before the start), so the search costs little beside the real streams.
#include "patchengine/codec/deflate_find.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "patchengine/codec/delta_format.h"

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
  for (std::size_t i = 0;
       i + 2 < data.size() && out.size() < kMaxStreams && total < kMaxOldForms;) {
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

std::uint64_t ChangedStreamBytes(std::span<const std::uint8_t> old_data,
                                 const std::vector<Found>& olds,
                                 std::span<const std::uint8_t> new_data,
                                 const std::vector<Found>& news) {
  // The old streams by their checksum and length, so that many streams cost their bytes once
  // rather than every pair of them.
  std::unordered_multimap<std::uint64_t, const Found*> by_key;
  auto key = [](std::span<const std::uint8_t> b) {
    return std::uint64_t{Crc32(b)} << 32 ^ static_cast<std::uint64_t>(b.size());
  };
  auto bytes = [](std::span<const std::uint8_t> d, const Found& f) {
    return d.subspan(static_cast<std::size_t>(f.start), static_cast<std::size_t>(f.length));
  };
  for (const Found& o : olds) by_key.emplace(key(bytes(old_data, o)), &o);
  std::uint64_t changed = 0;
  for (const Found& f : news) {
    const auto b = bytes(new_data, f);
    const auto [first, last] = by_key.equal_range(key(b));
    const bool same = std::any_of(first, last, [&](const auto& kv) {
      const auto o = bytes(old_data, *kv.second);
      return std::equal(b.begin(), b.end(), o.begin(), o.end());
    });
    if (!same) changed += f.length;
  }
  return changed;
}

std::uint64_t Codec2Floor(std::span<const std::uint8_t> old_data, const std::vector<Found>& olds,
                          std::span<const std::uint8_t> new_data, const std::vector<Found>& news) {
  std::uint64_t floor = 0, work = 0;
  for (const Found& f : news) {
    std::uint64_t shared = 0;
    for (const Found& o : olds) {
      const std::uint64_t k = std::min(f.length, o.length);
      if ((work += k + 64) > kFloorWork) return 0;  // a pair costs a little even when short
      const auto at_new = new_data.begin() + static_cast<std::ptrdiff_t>(f.start);
      const auto at_old = old_data.begin() + static_cast<std::ptrdiff_t>(o.start);
      const auto end = std::mismatch(at_new, at_new + static_cast<std::ptrdiff_t>(k), at_old);
      shared = std::max<std::uint64_t>(shared, static_cast<std::uint64_t>(end.first - at_new));
      if (shared == f.length) break;
    }
    floor += f.length - shared;
  }
  return floor;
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
