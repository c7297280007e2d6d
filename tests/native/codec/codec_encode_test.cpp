// The encoder's behaviour beyond the bytes it writes: the progress it reports, and the time and
// memory a large pair with few changes takes (the build tool makes updates of files of a gigabyte
// and more), and the memory of a mid-size pair with a build's worth of changes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "patchengine/codec/delta_decode.h"
#include "patchengine/codec/delta_encode.h"
#include "tests/native/codec/codec_test_support.h"

namespace velmora::codec {
namespace {

// Content of `n` bytes: stretches of noise and of repeated text, as a large file has.
Bytes Content(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    if ((i >> 16) % 3 == 0) {
      x = x * 1664525u + 1013904223u;
      b[i] = static_cast<std::uint8_t>(x >> 24);
    } else {
      b[i] = static_cast<std::uint8_t>("large file text "[i % 16] + (i >> 16) % 7);
    }
  }
  return b;
}

TEST(CodecEncode, ProgressCountsTheNewContentInOrderOnTheCallingThread) {
  const Bytes old_data = Content(std::size_t{24} << 20, 1);
  Bytes new_data = old_data;
  for (std::size_t i = 0; i < new_data.size(); i += 100003) new_data[i] ^= 0x11;
  for (const int level : {1, 9}) {
    SCOPED_TRACE(level);
    std::vector<std::uint64_t> seen;
    bool other_thread = false;
    const auto caller = std::this_thread::get_id();
    EncodeOptions options;
    options.level = level;
    options.progress = [&](std::uint64_t done) {
      seen.push_back(done);
      other_thread |= std::this_thread::get_id() != caller;
    };
    Bytes delta;
    std::string err;
    ASSERT_TRUE(MakeDelta(old_data, new_data, &delta, &err, options)) << err;
    ASSERT_GE(seen.size(), 3u);
    EXPECT_FALSE(other_thread);
    EXPECT_EQ(seen.back(), new_data.size());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
  }
}

// In a child whose address space is five times the file size: a large pair with eight changed
// bytes must be made within it, quickly, and come out tiny.
[[noreturn]] void MakeLargePairInFiveTimesItsSize() {
  constexpr std::size_t kSize = std::size_t{160} << 20;
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = 5 * kSize;
  setrlimit(RLIMIT_AS, &lim);
  const Bytes old_data = Content(kSize, 2);
  Bytes new_data = old_data;
  for (std::size_t k = 1; k <= 8; ++k) new_data[k * (kSize / 9)] ^= 0xA5;
  const auto t0 = std::chrono::steady_clock::now();
  Bytes delta;
  std::string err;
  const bool ok = MakeDelta(old_data, new_data, &delta, &err);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Bytes out(new_data.size());
  const bool applied = ok && ApplyDelta(old_data, delta, out, &err) && out == new_data;
  std::fprintf(stderr, "made %d (%s), %zu bytes in %.1f s, applied %d", ok, err.c_str(),
               delta.size(), s, applied);
  std::exit(ok && applied && delta.size() < 1024 && s < 30 ? 0 : 1);
}

TEST(CodecEncode, LargePairWithFewChangesNeedsLittleTimeAndMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeLargePairInFiveTimesItsSize(), ::testing::ExitedWithCode(0), "applied 1");
}

// The address space mapped now (bytes).
std::size_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A rebuild of `old_data`: a few bytes inserted or dropped every 40 KiB or so (all that follows
// moves) and a four-byte value changed every 300 bytes or so (addresses that moved), as two
// builds of a program differ.
Bytes Rebuilt(const Bytes& old_data, std::uint32_t seed) {
  Bytes out;
  out.reserve(old_data.size() + old_data.size() / 4096);
  std::uint32_t x = seed;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (std::size_t i = 0; i < old_data.size();) {
    const std::size_t run = std::min<std::size_t>(old_data.size() - i, 30000 + next() % 20000);
    const std::size_t at = out.size();
    out.insert(out.end(), old_data.begin() + static_cast<std::ptrdiff_t>(i),
               old_data.begin() + static_cast<std::ptrdiff_t>(i + run));
    for (std::size_t k = at + next() % 300; k + 4 <= out.size(); k += 200 + next() % 200) {
      out[k] = static_cast<std::uint8_t>(out[k] + 1 + next() % 16);
    }
    i += run;
    if (next() % 2 == 0) {
      for (unsigned k = next() % 64; k > 0; --k) out.push_back(static_cast<std::uint8_t>(next()));
    } else {
      i += std::min<std::size_t>(old_data.size() - i, next() % 64);
    }
  }
  return out;
}

// In a child whose address space may grow by five times the larger file from before the two
// files were read: the encoder at its highest level must make a delta of a pair with changes all
// over within it. At 16 MiB both matcher settings run side by side; under 2 MiB there is one, and
// the process's fixed tables weigh more beside the file's.
[[noreturn]] void MakePairWithChangesInFiveTimesItsSize(std::size_t size) {
  const std::size_t before = AddressSpace();
  const Bytes old_data = Content(size, 4);
  const Bytes new_data = Rebuilt(old_data, 5);
  rlimit lim{};
  getrlimit(RLIMIT_AS, &lim);
  const rlim_t unlimited = lim.rlim_cur;
  lim.rlim_cur = before + 5 * std::max(old_data.size(), new_data.size());
  setrlimit(RLIMIT_AS, &lim);
  Bytes delta;
  std::string err;
  EncodeOptions options;
  options.level = 9;
  const bool ok = MakeDelta(old_data, new_data, &delta, &err, options);
  lim.rlim_cur = unlimited;
  setrlimit(RLIMIT_AS, &lim);
  Bytes out(new_data.size());
  const bool applied = ok && ApplyDelta(old_data, delta, out, &err) && out == new_data;
  std::fprintf(stderr, "made %d (%s), %zu bytes, applied %d", ok, err.c_str(), delta.size(),
               applied);
  std::exit(ok && applied ? 0 : 1);
}

TEST(CodecEncode, PairsWithChangesAllOverNeedFiveTimesTheirSize) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations need the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::size_t size : {std::size_t{16} << 20, std::size_t{3} << 19}) {
    SCOPED_TRACE(size);
    EXPECT_EXIT(MakePairWithChangesInFiveTimesItsSize(size), ::testing::ExitedWithCode(0),
                "applied 1");
  }
}

}  // namespace
}  // namespace velmora::codec
