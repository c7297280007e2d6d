// The patch container: round trips, protection, and that every damaged or hostile input is refused
// with the right numbered result instead of being read out of bounds.
#include "patchengine/core/patch_format.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora::patch {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// One entry for each of four operations, with only the fields that its operation uses set. The
// writer accepts the made-up hashes and data of app.exe, so the container does not check that the
// data really builds the content the hashes name.
Patch SamplePatch() {
  Patch p;
  Entry add;
  add.op = Op::kAdd;
  add.path = "bin/new.dll";
  add.new_size = 3;
  add.new_hash = crypto::Sha256Of(Bytes("abc"));
  add.mtime = 1700000000;
  add.data = Bytes("stream-a");
  Entry del;
  del.op = Op::kDelete;
  del.path = "old.txt";
  del.old_size = 5;
  del.old_hash = crypto::Sha256Of(Bytes("hello"));
  Entry patch;
  patch.op = Op::kPatch;
  patch.path = "app.exe";
  patch.old_size = 10;
  patch.old_hash[0] = 1;
  patch.new_size = 11;
  patch.new_hash[0] = 2;
  patch.data = Bytes("delta");
  Entry mk;
  mk.op = Op::kMkdir;
  mk.path = "bin";
  // The order matters to other tests: the fault table finds the mkdir entry, with its three-byte
  // path, right behind the header, and the writer test changes entries[1] (the add) and entries[2]
  // (the delete).
  p.entries = {mk, add, del, patch};
  return p;
}

void ExpectSame(const Patch& a, const Patch& b) {
  // Stops here on unequal counts, so that the loop never indexes past the end of b. An ASSERT
  // leaves only this helper; the calling test runs on.
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (std::size_t i = 0; i < a.entries.size(); ++i) {
    const Entry &x = a.entries[i], &y = b.entries[i];
    EXPECT_EQ(x.op, y.op);
    EXPECT_EQ(x.path, y.path);
    EXPECT_EQ(x.old_size, y.old_size);
    EXPECT_EQ(x.old_hash, y.old_hash);
    EXPECT_EQ(x.new_size, y.new_size);
    EXPECT_EQ(x.new_hash, y.new_hash);
    EXPECT_EQ(x.mtime, y.mtime);
    EXPECT_EQ(x.data, y.data);
  }
}

// Resealed and the sample entries get their digests from Sha256Of itself, so a hash wrong in the
// same way on both sides would still agree there. Fixed answers catch that.
TEST(Sha256, KnownAnswers) {
  // FIPS 180-2 test vectors.
  auto hex = [](const crypto::Sha256Digest& d) {
    std::string s;
    // High half of the byte first: 0xe3 gives 'e', then '3'.
    for (auto b : d) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
    return s;
  };
  EXPECT_EQ(hex(crypto::Sha256Of(Bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(crypto::Sha256Of(Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PatchFormat, RoundTripPlain) {
  std::vector<std::uint8_t> data;
  Error err;
  ASSERT_TRUE(WritePatch(SamplePatch(), {}, &data, &err)) << err.message;
  PatchInfo info;
  ASSERT_TRUE(InspectPatch(data, &info, &err)) << err.message;
  EXPECT_FALSE(info.is_protected);
  EXPECT_EQ(info.entry_count, 4u);
  Patch back;
  ASSERT_TRUE(ReadPatch(data, "", &back, &err)) << err.message;
  ExpectSame(SamplePatch(), back);
}

// A patch without entries is valid, not an error: it is written and read back as an empty list.
TEST(PatchFormat, EmptyPatchRoundTrips) {
  std::vector<std::uint8_t> data;
  Error err;
  ASSERT_TRUE(WritePatch({}, {}, &data, &err));
  Patch back;
  ASSERT_TRUE(ReadPatch(data, "", &back, &err)) << err.message;
  EXPECT_TRUE(back.entries.empty());
}

TEST(PatchFormat, ProtectedNeedsThePassword) {
  std::vector<std::uint8_t> data;
  Error err;
  WriteOptions opt;
  opt.password = "s3cret";
  // ReadPatch below is given only the bytes and the password, never this count.
  opt.kdf_iterations = 1000;
  ASSERT_TRUE(WritePatch(SamplePatch(), opt, &data, &err)) << err.message;
  // The body is sealed: no path text is visible.
  const std::string raw(data.begin(), data.end());
  EXPECT_EQ(raw.find("app.exe"), std::string::npos);
  EXPECT_EQ(raw.find("s3cret"), std::string::npos);
  PatchInfo info;
  // InspectPatch takes no password, so a caller can learn that one is needed before asking for it.
  ASSERT_TRUE(InspectPatch(data, &info, &err));
  EXPECT_TRUE(info.is_protected);
  Patch back;
  EXPECT_FALSE(ReadPatch(data, "wrong", &back, &err));
  EXPECT_EQ(err.code, Result::kWrongPassword);
  // A missing password is reported just like a wrong one.
  EXPECT_FALSE(ReadPatch(data, "", &back, &err));
  EXPECT_EQ(err.code, Result::kWrongPassword);
  ASSERT_TRUE(ReadPatch(data, "s3cret", &back, &err)) << err.message;
  ExpectSame(SamplePatch(), back);
}

TEST(PatchFormat, TwoProtectedWritesDiffer) {
  // Fresh salt and nonce each time: equal inputs never give equal ciphertext.
  WriteOptions opt;
  opt.password = "pw";
  opt.kdf_iterations = 1000;
  std::vector<std::uint8_t> a, b;
  Error err;
  ASSERT_TRUE(WritePatch(SamplePatch(), opt, &a, &err));
  ASSERT_TRUE(WritePatch(SamplePatch(), opt, &b, &err));
  EXPECT_NE(a, b);
}

// Changes a byte and recomputes the trailing digest, so that the structural checks are reached.
std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> d) {
  // The digest covers everything before the last kDigestSize bytes. The input must be at least
  // that long, or the subtraction wraps round and the span is out of range.
  const auto digest = crypto::Sha256Of(std::span(d).first(d.size() - kDigestSize));
  std::copy(digest.begin(), digest.end(), d.end() - kDigestSize);
  return d;
}

TEST(PatchFormat, EveryTruncationIsRefused) {
  std::vector<std::uint8_t> data;
  Error err;
  ASSERT_TRUE(WritePatch(SamplePatch(), {}, &data, &err));
  // Runs from the empty file to one byte short; the full length is left out because it reads
  // correctly.
  for (std::size_t n = 0; n < data.size(); ++n) {
    Patch back;
    Error e;
    EXPECT_FALSE(ReadPatch(std::span(data).first(n), "", &back, &e)) << n;
    EXPECT_TRUE(e.code == Result::kTruncated || e.code == Result::kCorrupt) << n;
  }
}

TEST(PatchFormat, EverySingleByteCorruptionIsRefused) {
  for (bool prot : {false, true}) {
    std::vector<std::uint8_t> data;
    Error err;
    WriteOptions opt;
    if (prot) opt.password = "pw", opt.kdf_iterations = 1000;
    ASSERT_TRUE(WritePatch(SamplePatch(), opt, &data, &err));
    for (std::size_t i = 0; i < data.size(); ++i) {
      auto bad = data;
      // XOR with a nonzero value always changes the byte, where storing a fixed value could leave
      // it as it was.
      bad[i] ^= 0x41;
      Patch back;
      Error e;
      // The right password is given and the digest is not recomputed, so the changed byte alone
      // causes the refusal.
      EXPECT_FALSE(ReadPatch(bad, "pw", &back, &e)) << i;
      EXPECT_NE(e.code, Result::kOk);
      EXPECT_NE(e.code, Result::kWrongPassword) << "corruption must not look like a password";
    }
  }
}

TEST(PatchFormat, StructuralFaultsBehindAValidDigest) {
  std::vector<std::uint8_t> data;
  Error err;
  ASSERT_TRUE(WritePatch(SamplePatch(), {}, &data, &err));
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    Result expect;
  };
  // Offsets count from the mkdir entry: op at +0, flags at +1, path length at +2, path at +4.
  // "bin" takes three bytes, so +4+3 is the first byte behind the path, where the old size starts.
  const std::size_t first = kHeaderSize;  // the mkdir entry
  const Case cases[] = {
      {"version", 4, 2, Result::kUnsupportedVersion},
      {"header flags", 7, 0x80, Result::kCorrupt},
      {"reserved", 12, 1, Result::kCorrupt},
      {"entry count", 8, 9, Result::kCorrupt},
      {"body size", 16, 0xFF, Result::kTruncated},
      {"op", first, 9, Result::kBadEntry},
      {"op zero", first, 0, Result::kBadEntry},
      {"entry flags", first + 1, 1, Result::kBadEntry},
      {"path length", first + 2, 0, Result::kBadEntry},
      {"path byte", first + 4, '\\', Result::kUnsafePath},
      {"mkdir with old size", first + 4 + 3, 1, Result::kBadEntry},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that only one fault is present at a time.
    auto bad = data;
    bad[c.at] = c.value;
    Patch back;
    Error e;
    EXPECT_FALSE(ReadPatch(Resealed(bad), "", &back, &e)) << c.what;
    EXPECT_EQ(e.code, c.expect) << c.what << ": " << e.message;
  }
}

TEST(PatchFormat, RandomGarbageNeverReadsOutOfBounds) {
  // The fixed seed gives the same sequence of damage on every run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data;
  Error err;
  ASSERT_TRUE(WritePatch(SamplePatch(), {}, &data, &err));
  for (int round = 0; round < 2000; ++round) {
    auto bad = data;
    const int flips = 1 + int(rng() % 6);
    // The random value may equal the byte it replaces, so a round can leave the patch intact and
    // reading may rightly succeed.
    for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] = std::uint8_t(rng());
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    Patch back;
    Error e;
    // A file cut below the digest's size cannot be resealed, so the undamaged patch is read
    // instead. Success is allowed, but then each path must still be a safe relative one.
    if (ReadPatch(Resealed(bad.size() >= kDigestSize ? bad : data), "", &back, &e)) {
      for (const Entry& x : back.entries) EXPECT_TRUE(IsSafeRelativePath(x.path));
    }
  }
}

TEST(PatchFormat, WriterRefusesWhatTheReaderWould) {
  Patch p = SamplePatch();
  p.entries[2].new_size = 4;  // a delete with a new state
  std::vector<std::uint8_t> data;
  Error err;
  EXPECT_FALSE(WritePatch(p, {}, &data, &err));
  EXPECT_EQ(err.code, Result::kBadEntry);
  // Starts again from a good patch; otherwise the delete entry's fault would still be there and
  // could be the one reported.
  p = SamplePatch();
  p.entries[1].path = "../outside";
  EXPECT_FALSE(WritePatch(p, {}, &data, &err));
  EXPECT_EQ(err.code, Result::kUnsafePath);
  p = SamplePatch();
  // An add must carry data. Only the refusal is checked here, not its code.
  p.entries[1].data.clear();
  EXPECT_FALSE(WritePatch(p, {}, &data, &err));
}

TEST(SafePath, Table) {
  // Windows rules decide many rows: it drops trailing dots and spaces, so "a/b." would open "a/b",
  // and device names count in either case and with an extension, as in "dir/con.txt". "com10" and
  // "console" merely begin like device names and pass.
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},
      {"dir/sub/file.bin", true},
      {"Program Files/x", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {"C:/Windows/x", false},
      {"C:x", false},
      {"a\\..\\b", false},
      {"\\\\server\\s", false},
      {"a/...", false},
      {"a/b.", false},
      {"a/b ", false},
      {"NUL", false},
      {"dir/con.txt", false},
      {"COM1", false},
      {"lpt9.log", false},
      {"com10", true},
      {"console", true},
      {"a\tb", false},
      {"x?", false},
      {"x*", false},
      {"a|b", false},
  };
  for (auto [path, ok] : cases) EXPECT_EQ(IsSafeRelativePath(path), ok) << path;
}

}  // namespace
}  // namespace velmora::patch
