// The product's identity: [version] and [status] read from the configuration file, the version
// resource and icon written into a copy of the real template (every other resource untouched),
// the title lines prepared for the patch data, and `show` printing both sections so that they read
// back.
#include "patchbuild/identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/config_block.h"
#include "core/trailer.h"
#include "patchbuild/cli.h"
#include "patchbuild/fill.h"
#include "patchbuild/identity_version.h"
#include "patchbuild/pe_resources.h"
#include "tests/native/patchbuild/test_support.h"

namespace patchbuild {
namespace {

namespace fs = std::filesystem;
using pe::ResourceKey;

// The span points into the string's own storage and owns nothing, so the string must outlive it.
// Callers here keep the content in a named variable or fixture member; a span kept from a
// temporary would dangle.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Found relative to the tool under test: parent_path drops the program's name, then the path
// climbs two folders and goes down into the win32 build. Nothing here checks that the file exists;
// TemplateTest::SetUp does.
fs::path TemplatePath() {
  return fs::path(PATCHBUILD_EXE).parent_path() / "../../win32/bin/updater.exe";
}
const fs::path kIcon = fs::path(VELMORA_SOURCE_DIR) / "examples/product.ico";

// Icon is a bare file name, which is why WriteIni puts product.ico next to the configuration.
// WindowTitle in [config] is the value the fill test reads back from the finished program.
constexpr const char* kFullIni =
    "[config]\n"
    "WindowTitle = Tidewater Notes 2.4 Update\n"
    "[version]\n"
    "CompanyName = Tidewater Software\n"
    "ProductName = Tidewater Notes\n"
    "FileDescription = Tidewater Notes 2.4 Update\n"
    "FileVersion = 2.4.0.0\n"
    "ProductVersion = 2.4\n"
    "LegalCopyright = Copyright (C) 2026 Tidewater Software\n"
    "Icon = product.ico\n"
    "[status]\n"
    "TitleLine1 = Tidewater Notes 2.4\n"
    "TitleLine2 = Updating your installation\n";

// The configuration in a scratch folder with the example icon beside it.
fs::path WriteIni(const std::string& name, const std::string& text) {
  // copy_file without options throws when the target exists, so this relies on ScratchDir handing
  // back a folder with no product.ico in it, even when a table test asks for the same name once
  // per case.
  const auto dir = pbtest::ScratchDir(name);
  fs::copy_file(kIcon, dir / "product.ico");
  pbtest::WriteAll(dir / "c.ini", text);
  return dir / "c.ini";
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller therefore goes on with whatever was filled in, and its own checks may fail as
// well.
Identity Parse(const std::string& text) {
  const auto ini = WriteIni("identity-parse", text);
  Identity id;
  std::string err;
  EXPECT_TRUE(ParseIdentity(text, ini.string(), &id, &err)) << err;
  return id;
}

TEST(IdentityIni, ReadsBothSections) {
  // The comment line follows TitleLine2 directly, so the check of that value below also shows that
  // a comment is not taken as part of the value before it.
  const Identity id = Parse(std::string(kFullIni) + "; a comment\n");
  EXPECT_TRUE(id.has_version);
  EXPECT_EQ(id.company, "Tidewater Software");
  EXPECT_EQ(id.file_version, "2.4.0.0");
  EXPECT_EQ(id.product_version, "2.4");
  EXPECT_EQ(id.icon_images.size(), 6u);
  EXPECT_EQ(id.title_line1, "Tidewater Notes 2.4");
  EXPECT_EQ(id.title_line2, "Updating your installation");
  EXPECT_EQ(id.description, "Tidewater Notes 2.4 Update");
}

TEST(IdentityIni, EscapesAndContinuationLines) {
  // The doubled backslashes are C++ spelling; the parser sees \x3B and \\. The indented line
  // continues the value: its indentation is dropped and joining adds no space, so "rights" and
  // "reserved" stay apart only because of the \x20.
  const Identity id = Parse(
      "[version]\nLegalCopyright = (C) 2026\\x3B all rights\n    \\x20reserved \\\\ more\n"
      "[status]\nTitleLine1 = \\x20Caf\xc3\xa9\\x20\n");
  EXPECT_EQ(id.copyright, "(C) 2026; all rights reserved \\ more");
  // Spaces written as \x20 survive at both ends, while plain ones around the value are trimmed.
  // Trimming must therefore come before the escapes are decoded.
  EXPECT_EQ(id.title_line1, " Caf\xc3\xa9 ");
  // A key that is not given stays unset instead of becoming an empty string, so later steps can
  // tell "keep what is there" from a value that was set.
  EXPECT_FALSE(id.title_line2);
  EXPECT_FALSE(id.icon_path);
}

TEST(IdentityIni, MistakesAreRefusedByName) {
  // Two length limits are told apart. "ProductName = " plus 260 letters is one line of 274 bytes,
  // over the 198 a line may have. With 150 letters on each of two lines, both lines fit (164 and
  // 152 bytes), but the joined value has 300 characters, over 255. The \x07 case shows that a
  // well-formed escape is still refused when it gives a control character.
  const struct {
    std::string ini;
    std::string message;
  } cases[] = {
      {"[version]\nCompany = X\n", "unknown key \"Company\" in [version]"},
      {"[status]\nTitle = X\n", "unknown key \"Title\" in [status]"},
      {"[version]\nProductName = A\nProductName = B\n", "ProductName is given twice"},
      {"[version]\nFileVersion = 2.x\n", "FileVersion: \"2.x\" is not a version"},
      {"[version]\nFileVersion = 1.2.3.4.5\n", "is not a version"},
      {"[version]\nProductVersion = 70000\n", "ProductVersion: \"70000\" is not a version"},
      {"[version]\nFileVersion =\n", "is not a version"},
      {"[version]\nProductName = bell\\x07\n", "ProductName: only \\\\ and \\xHH"},
      {"[status]\nTitleLine1 = a\\nb\n", "TitleLine1: only"},
      {"[version]\nIcon = missing.ico\n", "missing.ico"},
      {"[version]\nIcon =\n", "Icon: name a .ico file"},
      {"[version]\nIcon = c.ini\n", "c.ini: not an icon (.ico) file"},
      {"[version]\nProductName = " + std::string(260, 'x') + "\n", "longer than 198 bytes"},
      {"[version]\nProductName = " + std::string(150, 'x') + "\n  " + std::string(150, 'y') + "\n",
       "ProductName: is longer than 255 characters"},
  };
  for (const auto& c : cases) {
    // The text is also written to disk, which the case "Icon = c.ini" needs: it names the
    // configuration itself, a file that exists but holds no icon.
    const auto ini = WriteIni("identity-bad", c.ini);
    Identity id;
    std::string err;
    EXPECT_FALSE(ParseIdentity(c.ini, ini.string(), &id, &err)) << c.ini;
    // Only a part of the message is looked for, so its wording may grow around these words but
    // must keep naming the key or file at fault.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.ini << "\n  gave: " << err;
  }
}

TEST(IdentityIni, TitleLinesGoIntoTheAnsiCodePage) {
  OemConverter ansi(1252, "ANSI");
  // The limit counts bytes after conversion, not the UTF-8 bytes given: the two bytes of \xc3\xa9
  // become the single byte \xe9. 99 letters are the longest line accepted and 100 the shortest
  // refused.
  const struct {
    std::string line;
    bool ok;
    std::string bytes_or_message;
  } cases[] = {
      {"Caf\xc3\xa9 2.4", true, "Caf\xe9 2.4"},
      {std::string(99, 'x'), true, std::string(99, 'x')},
      {std::string(100, 'x'), false, "TitleLine1 is longer than 99 bytes"},
      {"\xd0\x96urnal", false, "TitleLine1"},  // a Cyrillic letter has no byte in 1252
  };
  for (const auto& c : cases) {
    // Only the title line is set and has_version is left alone, so the conversion must work
    // without a [version] section.
    Identity id;
    id.title_line1 = c.line;
    velmora::patch::Metadata m;
    std::string err;
    EXPECT_EQ(IdentityMetadata(id, ansi, &m, &err), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(m.title_line1, c.bytes_or_message);
      // The line that was not given must stay unset in the metadata, not arrive as an empty title.
      EXPECT_FALSE(m.title_line2);
    } else {
      EXPECT_NE(err.find(c.bytes_or_message), std::string::npos) << err;
    }
  }
}

TEST(IdentityIcon, TheExampleIconHoldsSixSizes) {
  const std::string bytes = pbtest::ReadAll(kIcon);
  std::vector<icon::Image> images;
  std::string err;
  ASSERT_TRUE(icon::ReadIcoFile(Bytes(bytes), "product.ico", &images, &err)) << err;
  // The order matters: the sizes are compared index by index, and images[5] below is taken to be
  // the largest. An .ico directory has one byte for each dimension and writes 256 as 0, so the
  // last size also shows that the reader translates it.
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  ASSERT_EQ(images.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(images[i].width, sizes[i]);
    EXPECT_EQ(images[i].height, sizes[i]);
    EXPECT_EQ(images[i].bit_count, 32);
  }
  EXPECT_TRUE(images[5].png);
}

TEST(IdentityIcon, BrokenIconFilesAreRefused) {
  // One 16x16 32-bit bitmap image, described correctly.
  std::vector<std::uint8_t> good = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
  // A 40-byte header, 16 x 16 pixels of 4 bytes, and the 1-bit mask, whose 16 rows are each padded
  // to 4 bytes: 40 + 1024 + 64 = 1128.
  const std::uint32_t size = 40 + 16 * 16 * 4 + 16 * 4;
  // The directory entry stores the size in little-endian order: 1128 is 0x468, so the bytes are 68
  // 04 00 00.
  for (int i = 0; i < 4; ++i) good.push_back(std::uint8_t(size >> (8 * i)));
  // The image starts after the 6-byte file header and one 16-byte directory entry, at offset 22.
  good.insert(good.end(), {22, 0, 0, 0});
  // Only the low byte of each header field needs setting, as every value is below 256. The height
  // at offset 8 is 32, not 16, because in an icon it counts the colour rows and the mask rows
  // together.
  std::vector<std::uint8_t> dib(size, 0);
  dib[0] = 40;
  dib[4] = 16;
  dib[8] = 32;
  dib[12] = 1;
  dib[14] = 32;
  good.insert(good.end(), dib.begin(), dib.end());
  std::vector<icon::Image> images;
  std::string err;
  // The unchanged file must be accepted first. Otherwise the cases below could fail for a reason
  // that has nothing to do with the byte they change.
  ASSERT_TRUE(icon::ReadIcoFile(good, "good.ico", &images, &err)) << err;
  // Each case overwrites one byte. Offset 4 is the image count, 6 the listed width, 18 the low
  // byte of the image offset, and 22 the first byte of the image itself. With 255 as the offset,
  // the image would end at 255 + 1128 = 1383 in a file of 1150 bytes.
  const struct {
    std::size_t at;
    std::uint8_t value;
    const char* message;
  } cases[] = {
      {2, 2, "not an icon"},                // a cursor file
      {4, 0, "holds no image"},             // no images
      {4, 200, "holds more than"},          // a count no product icon has
      {18, 0xFF, "lies outside the file"},  // image offset beyond the end
      {6, 32, "is 16x16 but listed as 32x16"},
      {22, 12, "neither a bitmap nor a PNG"},  // the DIB header's size
  };
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(icon::ReadIcoFile(bad, "bad.ico", &images, &err)) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // 30 bytes keep the directory whole but leave only 8 of the 1128 bytes it promises for the
  // image.
  EXPECT_FALSE(icon::ReadIcoFile(std::span(good).first(30), "cut.ico", &images, &err));
}

TEST(IdentityVersion, NumbersAndTheirLimits) {
  const struct {
    const char* text;
    bool ok;
    std::uint64_t v;
  } cases[] = {
      {"2.4.0.0", true, 0x0002000400000000},
      {"2.4", true, 0x0002000400000000},
      {"1.2.3.4", true, 0x0001000200030004},
      {"65535", true, 0xFFFF000000000000},
      {"65536", false, 0},
      {"1..2", false, 0},
      {"1.2.3.4.5", false, 0},
      {"", false, 0},
      {"1.2 ", false, 0},
      {"v1", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t v = 0;
    EXPECT_EQ(version::ParseVersionNumber(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
  EXPECT_EQ(version::FormatVersionNumber(0x0002000400000001), "2.4.0.1");
}

// Loads the real template once for each test. A skip or a failed ASSERT in SetUp keeps the test
// body from running, so the bodies may rely on templ and before being filled.
struct TemplateTest : ::testing::Test {
  std::string templ;
  pe::ResourceTable before;
  void SetUp() override {
    if (!fs::exists(TemplatePath())) GTEST_SKIP() << "needs the win32 build";
    templ = pbtest::ReadAll(TemplatePath());
    std::string err;
    ASSERT_TRUE(pe::ReadResources(Bytes(templ), "updater.exe", &before, &err)) << err;
  }
  // Takes a configuration text through parsing and applying to the bytes of a finished program.
  // Nothing is written to the output path: its folder is made up, and the tests see just its last
  // part, as OriginalFilename and InternalName.
  std::vector<std::uint8_t> Apply(const std::string& ini_text, const std::string& out_name) {
    const auto ini = WriteIni("identity-apply", ini_text);
    Identity id;
    std::string err;
    EXPECT_TRUE(ParseIdentity(ini_text, ini.string(), &id, &err)) << err;
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(
        ApplyIdentity(id, Bytes(templ), "updater.exe", "/somewhere/" + out_name, &out, &err))
        << err;
    return out;
  }
};

// The resource types that applying an identity may change. The rewrite test compares everything
// else byte for byte, so adding a type here takes it out of that comparison.
bool IsIdentityResource(const pe::Resource& r) {
  return r.type == ResourceKey::Id(pe::kTypeIcon) || r.type == ResourceKey::Id(pe::kTypeVersion) ||
         r.type == ResourceKey::Id(pe::kTypeGroupIcon);
}

TEST_F(TemplateTest, TheVersionResourceReadsBackExactly) {
  const pe::Resource* r = before.Find(ResourceKey::Id(pe::kTypeVersion), ResourceKey::Id(1));
  ASSERT_NE(r, nullptr);
  version::Block vi;
  std::string err;
  ASSERT_TRUE(version::Parse(r->data, &vi, &err)) << err;
  // Parsing and writing back without a change must reproduce the template's bytes, padding
  // included. Otherwise rewriting one string could disturb parts of the resource that no key asked
  // to change.
  EXPECT_EQ(version::Serialize(vi), r->data);
  EXPECT_EQ(version::GetString(vi, u"ProductName"), u"Velmora Binary Update System");
}

TEST_F(TemplateTest, FullVersionSectionRewritesVersionAndIconOnly) {
  const auto out = Apply(kFullIni, "tidewater-2.4-update.exe");
  pe::ResourceTable after;
  std::string err;
  ASSERT_TRUE(pe::ReadResources(out, "out.exe", &after, &err)) << err;
  // Every other resource is byte for byte the template's, in the same order.
  std::vector<pe::Resource> kept_before, kept_after;
  for (const auto& r : before.items)
    if (!IsIdentityResource(r)) kept_before.push_back(r);
  for (const auto& r : after.items)
    if (!IsIdentityResource(r)) kept_after.push_back(r);
  EXPECT_EQ(kept_after, kept_before);
  // Two empty lists would compare equal too, so these counts pin down what the lists hold. They
  // follow the template: a new dialog there means a new number here.
  auto count = [&](std::uint16_t type) {
    return std::count_if(kept_after.begin(), kept_after.end(),
                         [&](const pe::Resource& r) { return r.type == ResourceKey::Id(type); });
  };
  EXPECT_EQ(count(5), 6);      // the six dialog templates
  EXPECT_GE(count(6), 1);      // the string table
  EXPECT_EQ(count(24), 1);     // the manifest
  EXPECT_EQ(count(20530), 1);  // the engine library

  const pe::Resource* vr = after.Find(ResourceKey::Id(pe::kTypeVersion), ResourceKey::Id(1));
  ASSERT_NE(vr, nullptr);
  version::Block vi;
  ASSERT_TRUE(version::Parse(vr->data, &vi, &err)) << err;
  EXPECT_EQ(version::GetString(vi, u"CompanyName"), u"Tidewater Software");
  EXPECT_EQ(version::GetString(vi, u"ProductName"), u"Tidewater Notes");
  EXPECT_EQ(version::GetString(vi, u"FileDescription"), u"Tidewater Notes 2.4 Update");
  EXPECT_EQ(version::GetString(vi, u"FileVersion"), u"2.4.0.0");
  EXPECT_EQ(version::GetString(vi, u"ProductVersion"), u"2.4");
  // These two names come from the output path handed to Apply; the configuration has no such keys.
  EXPECT_EQ(version::GetString(vi, u"OriginalFilename"), u"tidewater-2.4-update.exe");
  EXPECT_EQ(version::GetString(vi, u"InternalName"), u"tidewater-2.4-update.exe");
  EXPECT_EQ(version::GetFixedVersion(vi, false), 0x0002000400000000u);
  EXPECT_EQ(version::GetFixedVersion(vi, true), 0x0002000400000000u);

  // Icon 110 names six images, each the .ico's own bytes; the template's images are gone.
  std::vector<icon::Image> images;
  const std::string ico = pbtest::ReadAll(kIcon);
  ASSERT_TRUE(icon::ReadIcoFile(Bytes(ico), "product.ico", &images, &err));
  const pe::Resource* g = after.Find(ResourceKey::Id(pe::kTypeGroupIcon), ResourceKey::Id(110));
  ASSERT_NE(g, nullptr);
  // A group resource has a 6-byte header and 14 bytes per image, two fewer than in an .ico file,
  // because a 2-byte resource id replaces the 4-byte file offset. Six images make 90 bytes.
  ASSERT_EQ(g->data.size(), 6u + 14 * images.size());
  std::size_t icons = 0;
  for (const auto& r : after.items) icons += r.type == ResourceKey::Id(pe::kTypeIcon);
  EXPECT_EQ(icons, images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // The id is the last field of an entry, at offset 12, low byte first. For the second image (i
    // = 1) it lies in bytes 32 and 33.
    const std::uint16_t id =
        std::uint16_t(g->data[6 + 14 * i + 12] | g->data[6 + 14 * i + 13] << 8);
    const pe::Resource* img = after.Find(ResourceKey::Id(pe::kTypeIcon), ResourceKey::Id(id));
    ASSERT_NE(img, nullptr) << id;
    EXPECT_EQ(img->data, images[i].data);
    // The width is a single byte here too, so 256 is stored as 0.
    EXPECT_EQ(g->data[6 + 14 * i], images[i].width == 256 ? 0 : images[i].width);
  }
  EXPECT_EQ(icon::DescribeIconGroup(after, 110),
            "16x16 32-bit, 24x24 32-bit, 32x32 32-bit, 48x48 32-bit, 64x64 32-bit, 256x256 32-bit");
}

TEST_F(TemplateTest, UnsetKeysKeepTheTemplatesValues) {
  const auto out = Apply("[version]\nProductName = Tidewater Notes\n", "u.exe");
  pe::ResourceTable after;
  std::string err;
  ASSERT_TRUE(pe::ReadResources(out, "out.exe", &after, &err)) << err;
  version::Block vi;
  ASSERT_TRUE(version::Parse(
      after.Find(ResourceKey::Id(pe::kTypeVersion), ResourceKey::Id(1))->data, &vi, &err));
  EXPECT_EQ(version::GetString(vi, u"ProductName"), u"Tidewater Notes");
  EXPECT_EQ(version::GetString(vi, u"CompanyName"), u"Velmora");
  EXPECT_EQ(version::GetString(vi, u"FileVersion"), u"10.0.0.0");
  EXPECT_EQ(version::GetFixedVersion(vi, false), 0x000A000000000000u);
  // The file name follows the output even though the configuration did not mention it.
  EXPECT_EQ(version::GetString(vi, u"OriginalFilename"), u"u.exe");
  // The icon is the template's.
  for (const auto& r : before.items) {
    if (r.type == ResourceKey::Id(pe::kTypeIcon) || r.type == ResourceKey::Id(pe::kTypeGroupIcon)) {
      EXPECT_NE(std::find(after.items.begin(), after.items.end(), r), after.items.end());
    }
  }
}

TEST_F(TemplateTest, WithoutAVersionSectionTheTemplateIsCopiedAsItIs) {
  const auto out = Apply("[config]\nWindowTitle = x\n[status]\nTitleLine1 = y\n", "n.exe");
  // The four-iterator form compares the lengths as well. Without [version] not even
  // OriginalFilename is rewritten, so "n.exe" leaves no trace.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), Bytes(templ).begin(), Bytes(templ).end()));
}

TEST_F(TemplateTest, FillWritesResourcesThenBlockThenPayload) {
  const auto ini = WriteIni("identity-fill", kFullIni);
  const auto dir = ini.parent_path();
  pbtest::WriteAll(dir / "payload.bin", std::string("the payload bytes"));
  std::string err_text;
  ASSERT_EQ(pbtest::RunCommand(
                RunFill,
                {"fill", "--template", TemplatePath().string(), "--config", ini.string(),
                 "--payload", (dir / "payload.bin").string(), "-o", (dir / "out.exe").string()},
                &err_text),
            0)
      << err_text;
  // A note, said once, not a warning.
  EXPECT_NE(err_text.find("patchbuild: [status] is left to the payload"), std::string::npos)
      << err_text;
  EXPECT_EQ(err_text.find("warning"), std::string::npos) << err_text;
  const std::string out = pbtest::ReadAll(dir / "out.exe");
  velmora::PatchDataSpan span;
  std::string why;
  ASSERT_TRUE(velmora::FindPatchData(Bytes(out), &span, &why)) << why;
  // The span is a pair of offsets into the finished file, so the payload is cut out by them and
  // must come back without an extra byte on either side.
  EXPECT_EQ(out.substr(span.data_begin, span.data_end - span.data_begin), "the payload bytes");
  const auto block = velmora::FindConfigBlock(Bytes(out));
  ASSERT_TRUE(block);
  velmora::SlotTexts texts;
  ASSERT_TRUE(velmora::ReadConfigBlock(Bytes(out).subspan(*block), &texts, &why)) << why;
  EXPECT_EQ(texts[velmora::SlotIndex("WindowTitle")], "Tidewater Notes 2.4 Update");
  pe::ResourceTable after;
  ASSERT_TRUE(pe::ReadResources(Bytes(out), "out.exe", &after, &why)) << why;
  EXPECT_NE(icon::DescribeIconGroup(after, 110).find("256x256"), std::string::npos);
}

// Title lines that the updater would have the engine hold back are refused, not lost.
TEST_F(TemplateTest, TitleLinesNeedTheEngineToSendThem) {
  velmora::patch::Metadata titles;
  titles.title_line1 = "Tidewater Notes 2.4";
  // A nullopt leaves that slot as the template has it. "ius" lacks the m and is refused, "iusm"
  // has it in either case, and an m listed in OptionsNotPassed keeps the option from being passed
  // at all, which also lets the titles through.
  const struct {
    std::optional<std::string> on, not_passed;
    bool with_titles, ok;
  } cases[] = {
      {std::nullopt, std::nullopt, true, false},  // the template's "iu": "/nom" is passed
      {"ius", std::nullopt, true, false},
      {"iusm", std::nullopt, true, true},
      {"IUSM", std::nullopt, true, true},
      {"ius", "bcetm", true, true},        // not passed: the engine's default sends them
      {"ius", std::nullopt, false, true},  // no title lines, nothing to check
  };
  for (const auto& c : cases) {
    ConfigTexts texts;
    texts[velmora::SlotIndex("OptionsOn")] = c.on;
    texts[velmora::SlotIndex("OptionsNotPassed")] = c.not_passed;
    std::vector<std::uint8_t> filled;
    std::string err;
    ASSERT_TRUE(FillTemplate(Bytes(templ), "updater.exe", texts, &filled, &err)) << err;
    EXPECT_EQ(
        CheckTitleLinesSent(c.with_titles ? titles : velmora::patch::Metadata{}, filled, &err),
        c.ok)
        << c.on.value_or("(template)");
    if (!c.ok) {
      EXPECT_NE(err.find("add m to OptionsOn"), std::string::npos) << err;
    }
  }
}

// What show prints reads back through the configuration reader with the same values.
TEST_F(TemplateTest, ShowPrintsSectionsThatReadBack) {
  // The values contain what printing must escape again: a backslash, a semicolon inside a value,
  // and one at its start, where it could be read as a comment.
  const std::string ini_text =
      "[version]\nCompanyName = Tidewater \\\\ Software\\x3B Ltd\nProductName = Caf\xc3\xa9 Notes\n"
      "FileVersion = 2.4.1.7\nProductVersion = 2.4\n"
      "[status]\nTitleLine1 = Caf\xc3\xa9 Notes 2.4\nTitleLine2 = \\x3B not a comment\n";
  const auto out = Apply(ini_text, "s.exe");
  Identity given;
  std::string err;
  ASSERT_TRUE(ParseIdentity(ini_text, WriteIni("identity-show", ini_text).string(), &given, &err));
  OemConverter ansi(1252, "ANSI");
  velmora::patch::Patch p;
  ASSERT_TRUE(IdentityMetadata(given, ansi, &p.metadata, &err)) << err;
  std::vector<std::uint8_t> data;
  velmora::patch::Error perr;
  ASSERT_TRUE(velmora::patch::WritePatch(p, {}, &data, &perr)) << perr.message;

  // PrintIdentity writes to a FILE, so a temporary one collects the text. The rewind is required
  // between writing and reading the same stream, and fclose deletes the file.
  std::FILE* f = std::tmpfile();
  PrintIdentity(out, data, 1252, f);
  std::rewind(f);
  std::string shown;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) shown.append(buf, n);
  std::fclose(f);
  // What cannot be set by a key, or is no file the reader could open, is printed behind a
  // semicolon. The parser passes over it, so the whole output can be fed back.
  EXPECT_NE(shown.find("; OriginalFilename: s.exe"), std::string::npos) << shown;
  EXPECT_NE(shown.find("; Icon: icon 110 in"), std::string::npos) << shown;

  Identity back;
  // No shown.ini is written by this test; the name can be passed because the printed text has no
  // Icon key that would need a file beside it.
  ASSERT_TRUE(ParseIdentity(shown, "shown.ini", &back, &err)) << err << "\n" << shown;
  EXPECT_EQ(back.company, "Tidewater \\ Software; Ltd");
  EXPECT_EQ(back.product, "Caf\xc3\xa9 Notes");
  EXPECT_EQ(back.file_version, "2.4.1.7");
  EXPECT_EQ(back.product_version, "2.4");
  EXPECT_EQ(back.description, "Velmora Software Update System");  // the template's, shown
  EXPECT_EQ(back.title_line1, given.title_line1);
  EXPECT_EQ(given.title_line2, "; not a comment");
  EXPECT_EQ(back.title_line2, given.title_line2);
  EXPECT_FALSE(back.icon_path);

  // A patch without title lines shows none, and reads back as none.
  velmora::patch::Patch plain;
  ASSERT_TRUE(velmora::patch::WritePatch(plain, {}, &data, &perr));
  std::string note;
  // The absence is explained in the note and not as a field, so nothing is printed that would read
  // back as a title.
  EXPECT_TRUE(StatusFields(data, 1252, &note).empty());
  EXPECT_NE(note.find("engine shows its own"), std::string::npos);
}

}  // namespace
}  // namespace patchbuild
