// What the codec 3 tests share: text to compress, zlib's deflate of it with any setting, and a
// token form joined into the bytes a delta carries.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "patchengine/codec/deflate_tokens.h"
#include "patchengine/codec/delta_decode.h"
#include "tests/native/codec/codec_test_support.h"

namespace velmora::codec::deflate_test {

using deflate::Form;

inline Bytes Words(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"stream ", "token ",  "block ", "the ",   "of ",    "length ",
                                "code\n",  "window ", "bits ",  "delta ", "match ", "literal "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 12];
    b.insert(b.end(), w, w + std::strlen(w));
    // Numbers, so that the text compresses about as well as a program's debug data.
    const std::string num = std::to_string(rng() % 100000) + " ";
    if (rng() % 2) b.insert(b.end(), num.begin(), num.end());
  }
  b.resize(n);
  return b;
}

// zlib's deflate of `data`: raw (window_bits < 0) or with its header and trailer; `flush_every`
// bytes a flush of the given kind, which leaves block boundaries of its own.
inline Bytes Deflate(const Bytes& data, int level, int strategy, int window_bits,
                     std::size_t flush_every = 0, int flush = Z_SYNC_FLUSH) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 1024 +
            (flush_every ? 16 * (data.size() / flush_every + 1) : 0));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t piece = flush_every ? flush_every : data.size() + 1;
    const std::size_t n = std::min(piece, data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    const bool last = at == data.size();
    EXPECT_NE(::deflate(&z, last ? Z_FINISH : flush), Z_STREAM_ERROR);
    if (last) break;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes Join(const Form& f) {
  Bytes b(f.data);
  b.insert(b.end(), f.meta.begin(), f.meta.end());
  return b;
}

}  // namespace velmora::codec::deflate_test
