// Known answers for the container's primitives. The same file runs natively (OpenSSL) and under
// Wine (BCrypt), so a patch sealed on the build machine opens in the engine library.
#include <gtest/gtest.h>

#include <string>

#include "patchengine/core/crypto.h"

namespace velmora::crypto {
namespace {

std::string Hex(std::span<const std::uint8_t> b) {
  std::string s;
  for (auto c : b) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(CryptoKnownAnswers, Sha256) {
  EXPECT_EQ(Hex(Sha256Of(Bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256Of(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Fed in pieces, the same digest.
  Sha256 h;
  for (char c : std::string("abc")) h.Update(std::span(reinterpret_cast<std::uint8_t*>(&c), 1));
  EXPECT_EQ(Hex(h.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoKnownAnswers, Pbkdf2Sha256) {
  std::array<std::uint8_t, 32> key{};
  std::string err;
  const auto salt = Bytes("salt");
  ASSERT_TRUE(DeriveKeyPbkdf2Sha256("password", salt, 1, key, &err)) << err;
  EXPECT_EQ(Hex(key), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  ASSERT_TRUE(DeriveKeyPbkdf2Sha256("password", salt, 4096, key, &err)) << err;
  EXPECT_EQ(Hex(key), "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(CryptoKnownAnswers, AesGcm) {
  // A zero key and nonce over sixteen zero bytes.
  const std::array<std::uint8_t, 32> key{};
  const std::array<std::uint8_t, 12> nonce{};
  const std::vector<std::uint8_t> plain(16, 0);
  std::vector<std::uint8_t> cipher(16);
  std::array<std::uint8_t, 16> tag{};
  std::string err;
  ASSERT_TRUE(AesGcmSeal(key, nonce, {}, plain, cipher, tag, &err)) << err;
  EXPECT_EQ(Hex(cipher), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(Hex(tag), "d0d1c8a799996bf0265b98b5d48ab919");

  std::vector<std::uint8_t> back(16);
  bool mismatch = true;
  ASSERT_TRUE(AesGcmOpen(key, nonce, {}, cipher, tag, back, &mismatch, &err)) << err;
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(back, plain);
  // Associated data takes part in the tag.
  const auto aad = Bytes("header");
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad, cipher, tag, back, &mismatch, &err));
  EXPECT_TRUE(mismatch);
  cipher[3] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, nonce, {}, cipher, tag, back, &mismatch, &err));
  EXPECT_TRUE(mismatch);
}

TEST(CryptoKnownAnswers, RandomBytesDiffer) {
  std::array<std::uint8_t, 16> a{}, b{};
  std::string err;
  ASSERT_TRUE(RandomBytes(a, &err) && RandomBytes(b, &err)) << err;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmora::crypto
