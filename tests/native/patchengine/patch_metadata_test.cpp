// The metadata block of the patch data (header flags bit 1): the title lines round trip, are
// readable without the password of a protected patch, and every malformed block is refused even
// behind a matching digest, while a patch without the block reads as before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "patchengine/core/patch_format.h"

namespace velmora::patch {
namespace {

Patch OneEntry() {
  Patch p;
  Entry mk;
  mk.op = Op::kMkdir;
  mk.path = "docs";
  p.entries = {mk};
  return p;
}

std::vector<std::uint8_t> Write(const Patch& p, const std::string& password = "") {
  WriteOptions wo;
  wo.password = password;
  wo.kdf_iterations = 1000;
  std::vector<std::uint8_t> out;
  Error err;
  EXPECT_TRUE(WritePatch(p, wo, &out, &err)) << err.message;
  return out;
}

// Puts the digest right again after a change, so that only the structure is judged.
void Redigest(std::vector<std::uint8_t>* d) {
  const auto digest = crypto::Sha256Of(std::span(*d).first(d->size() - kDigestSize));
  std::memcpy(d->data() + d->size() - kDigestSize, digest.data(), kDigestSize);
}

TEST(PatchMetadata, TitleLinesRoundTrip) {
  const struct {
    std::optional<std::string> line1, line2;
  } cases[] = {
      {"Tidewater Notes 2.4", "Updating your installation"},
      {"Only the first", std::nullopt},
      {std::nullopt, "Only the second"},
      {"", ""},  // given, and empty
      {std::string(kMaxTitleLineBytes, 'x'), "\xE9t\xE9"},
  };
  for (const auto& c : cases) {
    Patch p = OneEntry();
    p.metadata.title_line1 = c.line1;
    p.metadata.title_line2 = c.line2;
    const auto data = Write(p);
    EXPECT_EQ(data[6] & 2, 2) << "flag bit 1";
    PatchInfo info;
    Error err;
    ASSERT_TRUE(InspectPatch(data, &info, &err)) << err.message;
    EXPECT_EQ(info.metadata, p.metadata);
    Patch back;
    ASSERT_TRUE(ReadPatch(data, "", &back, &err)) << err.message;
    EXPECT_EQ(back.metadata, p.metadata);
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].path, "docs");
  }
}

TEST(PatchMetadata, APatchWithoutTheBlockHasNoFlagAndNoMetadata) {
  const auto data = Write(OneEntry());
  EXPECT_EQ(data[6], 0);
  EXPECT_EQ(data[7], 0);
  // Header, then the entry directly.
  EXPECT_EQ(data[kHeaderSize], std::uint8_t(Op::kMkdir));
  PatchInfo info;
  Error err;
  ASSERT_TRUE(InspectPatch(data, &info, &err));
  EXPECT_TRUE(info.metadata.empty());
}

TEST(PatchMetadata, ProtectedPatchShowsItsTitlesBeforeThePassword) {
  Patch p = OneEntry();
  p.metadata.title_line1 = "Tidewater Notes 2.4";
  p.metadata.title_line2 = "Updating your installation";
  const auto data = Write(p, "secret");
  PatchInfo info;
  Error err;
  ASSERT_TRUE(InspectPatch(data, &info, &err)) << err.message;
  EXPECT_TRUE(info.is_protected);
  EXPECT_EQ(info.metadata, p.metadata);
  Patch back;
  EXPECT_FALSE(ReadPatch(data, "wrong", &back, &err));
  EXPECT_EQ(err.code, Result::kWrongPassword);
  ASSERT_TRUE(ReadPatch(data, "secret", &back, &err)) << err.message;
  EXPECT_EQ(back.metadata, p.metadata);
  // The title lines are sealed in with the header: changed behind a fresh digest, they no longer
  // open under the right password.
  auto changed = data;
  changed[kHeaderSize + 6] ^= 0x01;
  Redigest(&changed);
  ASSERT_TRUE(InspectPatch(changed, &info, &err)) << err.message;
  EXPECT_FALSE(ReadPatch(changed, "secret", &back, &err));
}

TEST(PatchMetadata, MalformedBlocksAreRefused) {
  Patch p = OneEntry();
  p.metadata.title_line1 = "AB";
  p.metadata.title_line2 = "CD";
  const auto good = Write(p);
  const std::size_t at = kHeaderSize;  // block: length(2) given(2) a(1) b(1) "AB" "CD"
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>*)> change;
    Result code;
  };
  const Case cases[] = {
      {"reserved field bit", [&](auto* d) { (*d)[at + 2] |= 4; }, Result::kCorrupt},
      {"reserved high bits", [&](auto* d) { (*d)[at + 3] = 0x80; }, Result::kCorrupt},
      {"nothing given", [&](auto* d) { (*d)[at + 2] = 0; }, Result::kCorrupt},
      {"line 1 bytes but not given", [&](auto* d) { (*d)[at + 2] = 2; }, Result::kCorrupt},
      {"lengths do not add up", [&](auto* d) { (*d)[at + 4] = 3; }, Result::kCorrupt},
      {"control character", [&](auto* d) { (*d)[at + 6] = '\n'; }, Result::kCorrupt},
      {"block longer than any valid one",
       [&](auto* d) {
         (*d)[at] = 0xFF;
         (*d)[at + 1] = 0x0F;
       },
       Result::kCorrupt},
      {"block shorter than its fields", [&](auto* d) { (*d)[at] = 5; }, Result::kCorrupt},
      {"unknown header flag", [&](auto* d) { (*d)[6] |= 4; }, Result::kCorrupt},
  };
  for (const Case& c : cases) {
    auto d = good;
    c.change(&d);
    Redigest(&d);
    PatchInfo info;
    Error err;
    EXPECT_FALSE(InspectPatch(d, &info, &err)) << c.what;
    EXPECT_EQ(err.code, c.code) << c.what << ": " << err.message;
    Patch back;
    EXPECT_FALSE(ReadPatch(d, "", &back, &err)) << c.what;
  }
  // A title line of 100 bytes, written by hand: both lengths bounded at 99.
  std::vector<std::uint8_t> d(good.begin(), good.begin() + kHeaderSize);
  const std::size_t n = 6 + 100;
  d.insert(d.end(), {std::uint8_t(n), std::uint8_t(n >> 8), 1, 0, 100, 0});
  d.insert(d.end(), 100, 'x');
  d.insert(d.end(), good.begin() + kHeaderSize + 10, good.end());
  Redigest(&d);
  PatchInfo info;
  Error err;
  EXPECT_FALSE(InspectPatch(d, &info, &err));
  EXPECT_EQ(err.code, Result::kCorrupt) << err.message;
  // Every cut of a patch with the block is refused.
  for (std::size_t len = 0; len < good.size(); ++len) {
    EXPECT_FALSE(InspectPatch(std::span(good).first(len), &info, &err)) << len;
  }
}

TEST(PatchMetadata, WriterRefusesLinesTheReaderWould) {
  for (const std::string& bad :
       {std::string(kMaxTitleLineBytes + 1, 'x'), std::string("a\nb"), std::string("tab\there")}) {
    Patch p = OneEntry();
    p.metadata.title_line2 = bad;
    std::vector<std::uint8_t> out;
    Error err;
    EXPECT_FALSE(WritePatch(p, {}, &out, &err)) << bad;
  }
}

}  // namespace
}  // namespace velmora::patch
