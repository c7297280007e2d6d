// Deflate streams read into their token form and written back (codec 3's core). zlib makes the
// streams (every level and strategy kind, raw and with its header, flushes that leave empty and
// stored blocks), and its inflate is the judge of what a form's bytes must be.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "patchengine/codec/deflate_tokens.h"
#include "tests/native/codec/deflate_test_support.h"

namespace velmora::codec {
namespace {

using namespace deflate_test;
using deflate::WriteResult;

struct StreamCase {
  const char* name;
  Bytes data;
  int level, strategy;
  std::size_t flush_every = 0;
  int flush = Z_SYNC_FLUSH;
};

std::vector<StreamCase> StreamCases() {
  const Bytes words = Words(200000, 1), noise = Noise(70000, 2);
  Bytes mixed = Words(30000, 3);
  const Bytes n2 = Noise(20000, 4);
  mixed.insert(mixed.end(), n2.begin(), n2.end());
  const Bytes w2 = Words(30000, 5);
  mixed.insert(mixed.end(), w2.begin(), w2.end());
  Bytes runs(100000, 'a');  // matches of 258 at distance 1
  for (std::size_t i = 0; i < runs.size(); i += 777) runs[i] = 'b';
  // Short matches nearly everywhere and a rare long one far back: the long lengths' and far
  // distances' codes come out long, so with their extra bits they take 17 to 28 bits at once.
  Bytes rare = Words(120000, 6);
  for (std::size_t at = 30000; at + 200 < rare.size(); at += 29000) {
    std::copy_n(rare.begin() + static_cast<std::ptrdiff_t>(at - 29000 + 17), 200 - at % 50,
                rare.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return {
      {"words level 1", words, 1, Z_DEFAULT_STRATEGY},
      {"words level 6", words, 6, Z_DEFAULT_STRATEGY},
      {"words level 9", words, 9, Z_DEFAULT_STRATEGY},
      {"words fixed codes", words, 6, Z_FIXED},
      {"words literals only", words, 9, Z_HUFFMAN_ONLY},
      {"runs", runs, 9, Z_RLE},
      {"runs level 1", runs, 1, Z_DEFAULT_STRATEGY},
      {"noise: stored blocks", noise, 6, Z_DEFAULT_STRATEGY},
      {"level 0: stored only", words, 0, Z_DEFAULT_STRATEGY},
      {"mixed", mixed, 9, Z_DEFAULT_STRATEGY},
      {"rare long matches", rare, 9, Z_DEFAULT_STRATEGY},
      {"sync flushes: empty stored blocks", words, 6, Z_DEFAULT_STRATEGY, 777, Z_SYNC_FLUSH},
      {"partial flushes: empty fixed blocks", words, 6, Z_DEFAULT_STRATEGY, 999, Z_PARTIAL_FLUSH},
      {"full flushes", mixed, 1, Z_DEFAULT_STRATEGY, 4096, Z_FULL_FLUSH},
      {"empty input", {}, 9, Z_DEFAULT_STRATEGY},
      {"one byte", {'x'}, 9, Z_DEFAULT_STRATEGY},
  };
}

// The bytes of a stream in pieces of at most 1000, with its length known, as the decoder reads an
// old stream.
class PiecesSource final : public deflate::ByteSource {
 public:
  explicit PiecesSource(std::span<const std::uint8_t> s) : s_(s) {}
  bool More(const std::uint8_t** b, const std::uint8_t** e) override {
    if (s_.empty()) return false;
    const std::size_t n = std::min<std::size_t>(s_.size(), 1000);
    *b = s_.data();
    *e = s_.data() + n;
    s_ = s_.subspan(n);
    return true;
  }

 private:
  std::span<const std::uint8_t> s_;
};

// Little more room held than a form's bytes (the room taken for a stream is a guess).
void ExpectFits(const Form& f) {
  for (const Bytes* v : {&f.data, &f.meta}) EXPECT_LE(v->capacity(), v->size() * 5 / 4 + 1024);
}

// A form's bytes are what zlib inflates the stream to, and the form writes back into exactly the
// stream, for raw streams and for those behind a zlib header (read from after it); read in one
// piece or in many with its length known, it is the same form, holding little more than itself.
TEST(DeflateTokens, FormsHoldTheDataAndWriteBackTheSameBits) {
  for (const auto& c : StreamCases()) {
    for (const int window : {-15, 15}) {
      SCOPED_TRACE(std::string(c.name) + (window < 0 ? " raw" : " zlib"));
      const Bytes z = Deflate(c.data, c.level, c.strategy, window, c.flush_every, c.flush);
      const std::size_t skip = window < 0 ? 0 : 2;
      Form f;
      std::uint64_t used = 0;
      ASSERT_TRUE(deflate::ReadStream(std::span(z).subspan(skip), 64 << 20, &f, &used));
      EXPECT_EQ(used, z.size() - skip - (window < 0 ? 0 : 4));
      EXPECT_TRUE(f.data == c.data);
      ExpectFits(f);
      PiecesSource pieces{std::span(z).subspan(skip, used)};
      Form g;
      std::uint64_t used_g = 0;
      ASSERT_TRUE(deflate::ReadStream(pieces, 64 << 20, &g, &used_g, used));
      EXPECT_EQ(used_g, used);
      EXPECT_TRUE(g.data == f.data && g.meta == f.meta);
      ExpectFits(g);
      VecWriter back;
      std::string err;
      ASSERT_EQ(deflate::WriteStream(Join(f), used, back, &err), WriteResult::kOk) << err;
      EXPECT_TRUE(back.bytes == Bytes(z.begin() + static_cast<std::ptrdiff_t>(skip),
                                      z.begin() + static_cast<std::ptrdiff_t>(skip + used)));
    }
  }
}

// Streams built bit by bit, for what zlib does not write: the form records padding and trailing
// bits whatever they are, and refuses what it could not write back or what is no stream.
class Bits {
 public:
  Bits& Put(std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (fill_ == 0) bytes.push_back(0);
      bytes.back() |= static_cast<std::uint8_t>(((v >> i) & 1) << fill_);
      fill_ = (fill_ + 1) & 7;
    }
    return *this;
  }
  // A fixed code, written from its first bit.
  Bits& Code(std::uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Put((code >> i) & 1, 1);
    return *this;
  }
  Bits& FixedLiteral(unsigned b) { return b < 144 ? Code(0x30 + b, 8) : Code(0x190 + b - 144, 9); }
  Bits& FixedEnd() { return Code(0, 7); }
  // Length codes 257-279 take 7 bits from 0000001; 280-287 8 bits from 11000000.
  Bits& FixedLength(unsigned sym) {
    return sym < 280 ? Code(sym - 256, 7) : Code(0xc0 + sym - 280, 8);
  }
  unsigned ToBoundary() const { return (8 - fill_) % 8; }
  Bytes bytes;

 private:
  unsigned fill_ = 0;
};

TEST(DeflateTokens, PaddingAndTrailingBitsAreKept) {
  Bits b;
  // A stored block whose padding bits are not zero, then a fixed block ending in set bits.
  b.Put(0, 1).Put(0, 2);
  b.Put(0x15, b.ToBoundary()).Put(3, 16).Put(0xfffc, 16);
  for (const char ch : {'a', 'b', 'c'}) b.Put(static_cast<std::uint8_t>(ch), 8);
  b.Put(1, 1).Put(1, 2).FixedLiteral('d').FixedLength(257).Code(0, 5).FixedEnd();
  b.Put(0xff, b.ToBoundary());
  Form f;
  std::uint64_t used = 0;
  ASSERT_TRUE(deflate::ReadStream(b.bytes, 1 << 20, &f, &used));
  EXPECT_EQ(used, b.bytes.size());
  EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "abcdddd");
  VecWriter back;
  std::string err;
  ASSERT_EQ(deflate::WriteStream(Join(f), used, back, &err), WriteResult::kOk);
  EXPECT_TRUE(back.bytes == b.bytes);
}

TEST(DeflateTokens, WhatCannotBeWrittenBackOrIsNoStreamIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Bits&)> build;
  };
  const Case cases[] = {
      {"258 as code 284 with all extra bits",
       [](Bits& b) {
         b.Put(1, 1).Put(1, 2).FixedLiteral('x').FixedLength(284).Put(31, 5).Code(0, 5).FixedEnd();
       }},
      {"distance before the stream's start",
       [](Bits& b) {
         b.Put(1, 1).Put(1, 2).FixedLiteral('x').FixedLength(257).Code(1, 5).FixedEnd();
       }},
      {"distance code 30",
       [](Bits& b) {
         b.Put(1, 1).Put(1, 2).FixedLiteral('x').FixedLength(257).Code(30, 5).FixedEnd();
       }},
      {"length code 286", [](Bits& b) { b.Put(1, 1).Put(1, 2).FixedLength(286).FixedEnd(); }},
      {"block type 3", [](Bits& b) { b.Put(1, 1).Put(3, 2).Put(0, 13); }},
      {"stored length without its complement",
       [](Bits& b) { b.Put(1, 1).Put(0, 2).Put(0, 5).Put(1, 16).Put(1, 16).Put('a', 8); }},
      {"over-subscribed code lengths code",
       [](Bits& b) {
         b.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
         for (int i = 0; i < 19; ++i) b.Put(1, 3);
       }},
      {"no final block", [](Bits& b) { b.Put(0, 1).Put(1, 2).FixedEnd(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bits b;
    c.build(b);
    Form f;
    std::uint64_t used = 0;
    EXPECT_FALSE(deflate::ReadStream(b.bytes, 1 << 20, &f, &used));
  }
}

TEST(DeflateTokens, EveryCutOfAStreamIsRefusedAndTheCapHolds) {
  const Bytes z = Deflate(Words(5000, 9), 9, Z_DEFAULT_STRATEGY, -15);
  Form f;
  std::uint64_t used = 0;
  for (std::size_t n = 0; n < z.size(); ++n) {
    ASSERT_FALSE(deflate::ReadStream(std::span(z).first(n), 1 << 20, &f, &used)) << n;
  }
  ASSERT_TRUE(deflate::ReadStream(z, 1 << 20, &f, &used));
  const std::uint64_t size = f.size();
  EXPECT_TRUE(deflate::ReadStream(z, static_cast<std::size_t>(size), &f, &used));
  EXPECT_FALSE(deflate::ReadStream(z, static_cast<std::size_t>(size - 1), &f, &used));
}

// The form comes from a delta: whatever it says, the writer refuses it or writes a stream of
// exactly the length asked, never more.
class Counter final : public NewWriter {
 public:
  bool Write(std::span<const std::uint8_t> data, std::string*) override {
    written += data.size();
    return true;
  }
  std::uint64_t written = 0;
};

TEST(DeflateTokens, DamagedFormsAreRefused) {
  // Only lowercase letters and a few more: the dynamic code has no code for most bytes.
  const Bytes z = Deflate(Words(40000, 11), 9, Z_DEFAULT_STRATEGY, -15);
  Form f;
  std::uint64_t used = 0;
  ASSERT_TRUE(deflate::ReadStream(z, 1 << 20, &f, &used));
  const Bytes good = Join(f);
  const std::size_t meta_at = f.data.size();
  // Damage that shifts the literals may show as a wrong length first.
  constexpr WriteResult kEither = WriteResult::kOk;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    WriteResult want;  // kEither: malformed or the wrong length
  };
  const Case cases[] = {
      {"a byte the block's code lacks", [](Bytes& b) { b[0] = 0x01; }, WriteResult::kMalformed},
      {"meta size past the form", [](Bytes& b) { b[b.size() - 1] = 0x7f; },
       WriteResult::kMalformed},
      {"form shorter than its size field", [](Bytes& b) { b.resize(3); }, WriteResult::kMalformed},
      {"block kind 6", [&](Bytes& b) { b[meta_at] = 6; }, WriteResult::kMalformed},
      {"data left over", [&](Bytes& b) { b.insert(b.begin(), 'a'); }, kEither},
      {"data missing", [&](Bytes& b) { b.erase(b.begin()); }, kEither},
      {"meta cut",
       [&](Bytes& b) {
         b.erase(b.end() - 6);
         b[b.size() - 4] -= 1;
       },
       WriteResult::kMalformed},
      {"dynamic header bits cut", [&](Bytes& b) { b[meta_at + 1] = 8; }, WriteResult::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    Counter out;
    std::string err;
    const WriteResult r = deflate::WriteStream(bad, used, out, &err);
    if (c.want == kEither) {
      EXPECT_TRUE(r == WriteResult::kMalformed || r == WriteResult::kWrongLength);
    } else {
      EXPECT_EQ(r, c.want);
    }
    EXPECT_LE(out.written, used);
  }
  for (const std::uint64_t length : {used - 1, used + 1, std::uint64_t{0}}) {
    Counter out;
    std::string err;
    EXPECT_EQ(deflate::WriteStream(good, length, out, &err), WriteResult::kWrongLength) << length;
    EXPECT_LE(out.written, length);
  }
  // Single-byte changes all over the meta: refused, or a stream of exactly the length.
  for (std::size_t i = meta_at; i < good.size(); i += i < meta_at + 256 ? 1 : 31) {
    for (const std::uint8_t x : {0x01, 0x80, 0xff}) {
      Bytes bad = good;
      bad[i] ^= x;
      Counter out;
      std::string err;
      const WriteResult r = deflate::WriteStream(bad, used, out, &err);
      ASSERT_LE(out.written, used) << i;
      if (r == WriteResult::kOk) {
        ASSERT_EQ(out.written, used) << i;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::codec
