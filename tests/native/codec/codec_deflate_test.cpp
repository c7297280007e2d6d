// Codec 3 as a whole: finding the streams in a content, weighing codec 3 against codec 2, deltas
// made and applied, damaged and hostile deltas refused, and the kept sample deltas.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "patchengine/codec/deflate_find.h"
#include "patchengine/codec/deflate_tokens.h"
#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"
#include "patchengine/codec/delta_format.h"
#include "tests/codec_samples/sample_content.h"
#include "tests/native/codec/codec_test_support.h"
#include "tests/native/codec/deflate_test_support.h"

namespace velmora::codec {
namespace {

using namespace deflate_test;

// Content as compressed debug sections carry it: "ZLIB", the size big-endian, a zlib stream.
void AddSection(Bytes* b, const Bytes& data, int level) {
  const char magic[] = "ZLIB";
  b->insert(b->end(), magic, magic + 4);
  for (int i = 7; i >= 0; --i) b->push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
  const Bytes z = Deflate(data, level, Z_DEFAULT_STRATEGY, 15);
  b->insert(b->end(), z.begin(), z.end());
}

// Code-like bytes around two compressed sections, where the new version changes a little of
// both the plain part and the sections' data.
Bytes Program(int version) {
  std::mt19937 rng(21);
  Bytes b;
  for (int i = 0; i < 20000; ++i) {
    b.push_back(static_cast<std::uint8_t>(0x48 + rng() % 8));
    b.push_back(static_cast<std::uint8_t>(rng()));
  }
  Bytes info = Words(300000, 31), line = Words(120000, 32);
  if (version == 1) {
    for (std::size_t i = 1000; i < info.size(); i += 25000) info[i] ^= 0x20;
    const Bytes more = Words(3000, 33);
    line.insert(line.begin() + 60000, more.begin(), more.end());
    b[777] ^= 1;
  }
  AddSection(&b, info, 1);
  b.insert(b.end(), 4096, 0);
  AddSection(&b, line, 9);
  const Bytes tail = Noise(3000, 41);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes MakeWith(const Bytes& old_data, const Bytes& new_data, bool with_streams) {
  Bytes delta;
  std::string err;
  EXPECT_TRUE(MakeDelta(old_data, new_data, &delta, &err, EncodeOptions{.deflate = with_streams}))
      << err;
  return delta;
}

TEST(DeflateFind, FindsTheSectionsAndNothingElse) {
  const Bytes p = Program(0);
  auto found = deflate::FindStreams(p, true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].form.data == Words(300000, 31));
  EXPECT_TRUE(found[1].form.data == Words(120000, 32));
  EXPECT_EQ(p[found[0].start - 2], 0x78);
  // The plain bytes, each form, the plain bytes after it.
  Bytes want(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(found[0].start));
  const auto form0 = Join(found[0].form);
  want.insert(want.end(), form0.begin(), form0.end());
  want.insert(want.end(), p.begin() + static_cast<std::ptrdiff_t>(found[0].start + found[0].length),
              p.begin() + static_cast<std::ptrdiff_t>(found[1].start));
  const auto form1 = Join(found[1].form);
  want.insert(want.end(), form1.begin(), form1.end());
  want.insert(want.end(), p.begin() + static_cast<std::ptrdiff_t>(found[1].start + found[1].length),
              p.end());
  const Bytes t = deflate::WithForms(p, &found);
  EXPECT_TRUE(t == want);
}

// Streams that inflate a thousandfold: both sides stop where the forms reach 64 MiB in all, the
// streams after that left as plain bytes (a 1 MB file of them took the encoder 1 GB).
TEST(DeflateFind, FormsStopAtTheirBudget) {
  if (kSanitized) GTEST_SKIP() << "100 MB of zeros take long under the sanitizers";
  const Bytes one = Deflate(Bytes(20u << 20, 0), 9, Z_DEFAULT_STRATEGY, 15);
  Bytes data;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const Bytes gap = Noise(100, 75 + i);
    data.insert(data.end(), gap.begin(), gap.end());
    data.insert(data.end(), one.begin(), one.end());
  }
  for (const bool exact : {true, false}) {
    const auto found = deflate::FindStreams(data, exact);
    std::uint64_t total = 0;
    for (const auto& f : found) total += f.form.size();
    EXPECT_EQ(found.size(), 3u) << exact;
    EXPECT_LE(total, deflate::kMaxOldForms) << exact;
  }
}

// What codec 3 is weighed by, on streams given by place: the new streams' bytes the old content
// does not hold as one of its streams, and those past what each shares at its start with one.
TEST(DeflateFind, ChangedBytesAndCodec2sFloor) {
  const Bytes a = Noise(500, 76), b = Noise(300, 77), c = Noise(200, 78);
  Bytes b2 = b;
  b2[100] ^= 1;  // shares 100 bytes with b
  Bytes old_data, new_data;
  auto add = [](Bytes* to, const Bytes& s, std::vector<deflate::Found>* list) {
    deflate::Found f;
    f.start = to->size() + 7;
    f.length = s.size();
    to->insert(to->end(), 7, 0);
    to->insert(to->end(), s.begin(), s.end());
    list->push_back(std::move(f));
  };
  std::vector<deflate::Found> olds, news;
  add(&old_data, a, &olds);
  add(&old_data, b, &olds);
  add(&new_data, b2, &news);
  add(&new_data, c, &news);
  add(&new_data, a, &news);
  EXPECT_EQ(deflate::ChangedStreamBytes(old_data, olds, new_data, news), 500u);
  EXPECT_EQ(deflate::Codec2Floor(old_data, olds, new_data, news), 200u + 200u);
  // Many streams of one length that all differ: each compared by its checksum, not with every
  // old one (65536 squared would take minutes).
  Bytes many_old, many_new;
  std::vector<deflate::Found> mo, mn;
  for (std::uint32_t i = 0; i < deflate::kMaxStreams; ++i) {
    Bytes x(64);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<std::uint8_t>(i >> (k % 3 * 8));
    add(&many_old, x, &mo);
    x[63] ^= 0x80;
    add(&many_new, x, &mn);
  }
  EXPECT_EQ(deflate::ChangedStreamBytes(many_old, mo, many_new, mn), 64u * deflate::kMaxStreams);
  EXPECT_EQ(deflate::Codec2Floor(many_old, mo, many_new, mn), 0u);  // beyond its work: no floor
}

class PieceReader final : public OldReader {
 public:
  explicit PieceReader(const Bytes& d) : d_(d) {}
  std::uint64_t Size() const override { return d_.size(); }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out, std::string* err) override {
    if (offset > d_.size() || out.size() > d_.size() - offset) {
      *err = "read outside the old content";
      return false;
    }
    std::memcpy(out.data(), d_.data() + offset, out.size());
    return true;
  }

 private:
  const Bytes& d_;
};

TEST(DeflateCodec, StreamsChangedInsideCostWhatChangedInside) {
  const Bytes old_data = Program(0), new_data = Program(1);
  const Bytes with = MakeWith(old_data, new_data, true);
  const Bytes without = MakeWith(old_data, new_data, false);
  ASSERT_EQ(with[0], static_cast<std::uint8_t>(CodecId::kDeflate));
  ASSERT_EQ(without[0], static_cast<std::uint8_t>(CodecId::kBlock));
  if (!kSanitized) {
    EXPECT_LT(with.size() * 4, without.size());
  }
  Bytes out(new_data.size());
  std::string err;
  ASSERT_TRUE(ApplyDelta(old_data, with, out, &err)) << err;
  EXPECT_TRUE(out == new_data);
  PieceReader reader(old_data);
  VecWriter streamed;
  std::uint64_t last = 0;
  ASSERT_TRUE(ApplyDeltaStreamed(reader, with, streamed, &err, [&](std::uint64_t done) {
    EXPECT_GE(done, last);
    EXPECT_LE(done, new_data.size());
    last = done;
    return true;
  })) << err;
  EXPECT_TRUE(streamed.bytes == new_data);
  EXPECT_EQ(last, new_data.size());
}

TEST(DeflateCodec, KeptOnlyWhereItWins) {
  // New streams of data the old content never had: the token form gains nothing.
  Bytes old_data = Noise(50000, 51), new_data = old_data;
  AddSection(&new_data, Noise(100000, 52), 9);
  AddSection(&new_data, Words(100000, 53), 1);
  const Bytes with = MakeWith(old_data, new_data, true);
  EXPECT_LE(with.size(), MakeWith(old_data, new_data, false).size());
  Bytes out(new_data.size());
  std::string err;
  ASSERT_TRUE(ApplyDelta(old_data, with, out, &err)) << err;
  EXPECT_TRUE(out == new_data);
}

// Damage anywhere in a codec 3 delta: refused, never outside a buffer (the sanitized build runs
// this too), and the table's checks name themselves.
TEST(DeflateCodec, DamagedDeltasAreRefused) {
  Bytes old_data = Noise(3000, 61), new_data = old_data;
  AddSection(&old_data, Words(400000, 62), 6);
  Bytes changed = Words(400000, 62);
  changed[5000] = '#';
  AddSection(&new_data, changed, 6);
  const Bytes delta = MakeWith(old_data, new_data, true);
  ASSERT_EQ(delta[0], static_cast<std::uint8_t>(CodecId::kDeflate));
  DeltaHeader h;
  std::string err;
  ASSERT_TRUE(ParseHeader(delta, &h, &err));
  Bytes out(new_data.size());
  for (std::size_t n = 0; n < delta.size(); n += n < 64 ? 1 : 97) {
    EXPECT_FALSE(ApplyDelta(old_data, Bytes(delta.begin(), delta.begin() + n), out, &err)) << n;
  }
  for (std::size_t i = h.body_offset; i < delta.size(); i += i < h.body_offset + 64 ? 1 : 13) {
    Bytes bad = delta;
    bad[i] ^= 0x5a;
    if (ApplyDelta(old_data, bad, out, &err)) {
      EXPECT_TRUE(out == new_data) << i;
    }
  }
  // The old stream damaged: it no longer reads as the table says.
  Bytes old_bad = old_data;
  old_bad[3000 + 12 + 2 + 100] ^= 0xff;
  EXPECT_FALSE(ApplyDelta(old_bad, delta, out, &err));
  // A stream table reaching past the content: the old stream's length (after the count and
  // the gap) made the old size.
  auto varint_end = [&](std::size_t at) {
    while (delta[at] & 0x80) ++at;
    return at + 1;
  };
  const std::size_t len_at = varint_end(varint_end(h.body_offset));
  Bytes outside(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(len_at));
  WriteVarint(old_data.size(), &outside);
  outside.insert(outside.end(), delta.begin() + static_cast<std::ptrdiff_t>(varint_end(len_at)),
                 delta.end());
  EXPECT_FALSE(ApplyDelta(old_data, outside, out, &err));
  EXPECT_NE(err.find("(codec 3 error 2)"), std::string::npos) << err;
}

// A codec 3 delta from `old_data` with the stream table `table` and a plain inner delta making
// `new_data` (whose sizes match no table but the empty one: the checks before them must speak).
Bytes WithTable(const Bytes& old_data, const Bytes& new_data, const Bytes& table) {
  Bytes inner;
  std::string err;
  EXPECT_TRUE(MakeDelta({}, new_data, &inner, &err)) << err;
  DeltaHeader h;
  h.codec = CodecId::kDeflate;
  h.new_size = new_data.size();
  h.old_size = old_data.size();
  h.new_crc = Crc32(new_data);
  Bytes d;
  AppendHeader(h, &d);
  d.insert(d.end(), table.begin(), table.end());
  d.insert(d.end(), inner.begin(), inner.end());
  return d;
}

// A delta claiming what the decoder must not hold: old streams whose forms pass 64 MiB, a new
// form over 32 MiB. Both are refused by their checks, the first after at most the cap was read.
TEST(DeflateCodec, FormsBeyondTheirLimitsAreRefused) {
  if (kSanitized) GTEST_SKIP() << "70 MB of zeros take long under the sanitizers";
  const Bytes zeros(70u << 20, 0);
  Bytes old_data = Deflate(zeros, 1, Z_DEFAULT_STRATEGY, 15);
  const Bytes new_data = Words(1000, 71);
  Bytes table;  // one old stream after the zlib header, no new one
  WriteVarint(1, &table);
  WriteVarint(2, &table);
  WriteVarint(old_data.size() - 6, &table);
  WriteVarint(0, &table);
  Bytes out(new_data.size());
  std::string err;
  EXPECT_FALSE(ApplyDelta(old_data, WithTable(old_data, new_data, table), out, &err));
  EXPECT_NE(err.find("(codec 3 error 3)"), std::string::npos) << err;
  Bytes claim;  // no old stream, one new stream whose form is claimed at 32 MiB + 1
  WriteVarint(0, &claim);
  WriteVarint(1, &claim);
  WriteVarint(0, &claim);
  WriteVarint(10, &claim);
  WriteVarint((32u << 20) + 1, &claim);
  EXPECT_FALSE(ApplyDelta(old_data, WithTable(old_data, new_data, claim), out, &err));
  EXPECT_NE(err.find("(codec 3 error 2)"), std::string::npos) << err;
}

// Two bytes of delta per listed stream would otherwise buy some hundred bytes of the decoder's
// memory each: a table may list 65536 streams a side and no more, refused before any is read.
TEST(DeflateCodec, TablesOfMoreStreamsThanTheCapAreRefused) {
  const Bytes old_data = Noise(2 * deflate::kMaxStreams + 10, 72), new_data = Words(3000, 73);
  auto olds = [&](std::uint64_t n) {  // n one-byte old streams, one after another
    Bytes t;
    WriteVarint(n, &t);
    for (std::uint64_t i = 0; i < n; ++i) {
      WriteVarint(0, &t);
      WriteVarint(1, &t);
    }
    WriteVarint(0, &t);
    return t;
  };
  Bytes news;  // no old stream, one more new one than may be
  WriteVarint(0, &news);
  WriteVarint(deflate::kMaxStreams + 1, &news);
  for (std::uint64_t i = 0; i <= deflate::kMaxStreams; ++i) {
    WriteVarint(0, &news);
    WriteVarint(1, &news);
    WriteVarint(4, &news);
  }
  const struct {
    Bytes table;
    const char* error;
  } cases[] = {
      {olds(deflate::kMaxStreams), "(codec 3 error 3)"},  // as many as may be: the first is read
      {olds(deflate::kMaxStreams + 1), "(codec 3 error 9)"},
      {news, "(codec 3 error 9)"},
  };
  for (const auto& c : cases) {
    Bytes out(new_data.size());
    std::string err;
    EXPECT_FALSE(ApplyDelta(old_data, WithTable(old_data, new_data, c.table), out, &err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

// The encoder lists no more streams than the decoder takes: the first 65536 of a content that
// holds more, the rest left as plain bytes. Each small form holds about its own size (the room
// it grew in, 128 KiB a form once, came to 8 GiB here).
TEST(DeflateFind, ListsAtMostTheCapAndSmallFormsKeepNoRoom) {
  const Bytes one = Deflate(Words(400, 74), 6, Z_DEFAULT_STRATEGY, 15);
  ASSERT_GE(one.size(), deflate::kMinStream + 6);
  Bytes data;
  for (std::uint64_t i = 0; i < deflate::kMaxStreams + 3; ++i) {
    data.insert(data.end(), one.begin(), one.end());
  }
  const auto found = deflate::FindStreams(data, true);
  ASSERT_EQ(found.size(), deflate::kMaxStreams);
  EXPECT_EQ(found.back().start, (deflate::kMaxStreams - 1) * one.size() + 2);
  std::uint64_t size = 0, held = 0;
  for (const auto& f : found) {
    size += f.form.size();
    held += f.form.data.capacity() + f.form.meta.capacity();
  }
  EXPECT_LE(held, size + size / 4);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

// Kept codec 3 deltas and their contents: later builds must keep rebuilding them bit for bit.
// With VELMORA_WRITE_SAMPLES=1 the deltas are written afresh first.
TEST(CodecSamples, KeptStreamDeltasStillApply) {
  const std::string dir = std::string(VELMORA_SOURCE_DIR) + "/tests/codec_samples/";
  for (const auto& s : samples::FileSamples()) {
    SCOPED_TRACE(s.file);
    const Bytes old_data = ReadFile(dir + s.old_file), new_data = ReadFile(dir + s.new_file);
    if (std::getenv("VELMORA_WRITE_SAMPLES") != nullptr) {
      const Bytes made = MakeWith(old_data, new_data, true);
      std::ofstream(dir + s.file, std::ios::binary)
          .write(reinterpret_cast<const char*>(made.data()),
                 static_cast<std::streamsize>(made.size()));
    }
    const Bytes delta = ReadFile(dir + s.file);
    ASSERT_FALSE(delta.empty());
    EXPECT_EQ(delta[0], s.codec);
    Bytes out(new_data.size());
    std::string err;
    ASSERT_TRUE(ApplyDelta(old_data, delta, out, &err)) << err;
    EXPECT_TRUE(out == new_data);
  }
}

}  // namespace
}  // namespace velmora::codec
