// Rebuilding a program's resource section: on a small program made here (so every layout rule can
// be broken on purpose) and on the real updater template, the resources read back as they were
// written, every byte outside the resource section stays, and any layout that cannot be rebuilt
// safely, or a damaged resource tree, is refused with a message.
#include "patchbuild/pe_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/native/patchbuild/test_support.h"

namespace patchbuild::pe {
namespace {

// Little-endian read. Each byte is widened before the shift, so a high top byte cannot overflow a
// signed int. There is no bounds check: at + 3 must lie inside the buffer.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
void Set32(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = std::uint8_t(v >> (8 * i));
}

// The items are listed by type, then name, then language, the order in which a read returns them,
// so a test can compare the vectors directly. Type 6 has two languages under one name, and type 5
// has a text name, which exercises both kinds of key.
ResourceTable SampleTable() {
  ResourceTable t;
  t.time_stamp = 0x12345678;
  auto add = [&](ResourceKey type, ResourceKey name, std::uint16_t lang, std::string data) {
    t.items.push_back(Resource{type, name, lang, 1252, {data.begin(), data.end()}});
  };
  ResourceKey status;
  status.is_text = true;
  status.text = u"STATUSBOX";
  add(ResourceKey::Id(3), ResourceKey::Id(1), 1033, "icon image one");
  add(ResourceKey::Id(5), status, 1033, "a dialog template");
  add(ResourceKey::Id(6), ResourceKey::Id(1), 1031, "Zeichenketten");
  add(ResourceKey::Id(6), ResourceKey::Id(1), 1033, "strings");
  add(ResourceKey::Id(14), ResourceKey::Id(110), 1033, "group");
  add(ResourceKey::Id(20530), ResourceKey::Id(19274), 1033, std::string(3000, 'E'));
  return t;
}

// Offsets in the images made below.
constexpr std::size_t kPe = 0x40, kOpt = kPe + 24, kDirs = kOpt + 96, kSections = kOpt + 224;
// Data entries in a resource tree hold addresses relative to the image, not to the section, so the
// section must be built for the address it will be loaded at.
constexpr std::uint32_t kRsrcVa = 0x2000;

// Each flag breaks one layout rule. With all of them false the image is one that ReplaceResources
// accepts.
struct Layout {
  bool signed_image = false;
  bool section_after_reloc = false;
  bool overlay = false;
  bool reloc_into_rsrc = false;
  bool debug_dir_in_rsrc = false;
  bool symbols = false;
};

// A PE32 program: .text at 0x1000, .rsrc at 0x2000 holding `t`, .reloc behind it.
std::vector<std::uint8_t> MakeImage(const ResourceTable& t, const Layout& l = {}) {
  const auto rsrc = BuildResourceSection(t, kRsrcVa);
  // File sizes round up to 0x200 and addresses to 0x1000, matching the alignments written to the
  // header below. A section of 0xE01 bytes would take 0x1000 bytes in the file and put .reloc at
  // 0x3000.
  const std::uint32_t rsrc_raw = std::uint32_t((rsrc.size() + 0x1FF) & ~0x1FFu);
  const std::uint32_t reloc_va = kRsrcVa + ((std::uint32_t(rsrc.size()) + 0xFFF) & ~0xFFFu);
  const int nsec = l.section_after_reloc ? 4 : 3;
  std::vector<std::uint8_t> b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Set32(&b, 0x3C, kPe);
  std::memcpy(&b[kPe], "PE\0\0", 4);
  b[kPe + 4] = 0x4C;
  b[kPe + 5] = 0x01;
  b[kPe + 6] = std::uint8_t(nsec);
  // Size of the optional header: 96 bytes of fixed fields plus 16 data directories of 8 bytes
  // each. kSections relies on the same sum.
  b[kPe + 20] = 224;
  if (l.symbols) Set32(&b, kPe + 12, 0x300);
  b[kOpt] = 0x0B;
  b[kOpt + 1] = 0x01;
  Set32(&b, kOpt + 16, 0x1000);  // entry point
  Set32(&b, kOpt + 32, 0x1000);
  Set32(&b, kOpt + 36, 0x200);
  Set32(&b, kOpt + 60, 0x400);
  Set32(&b, kOpt + 64, 0xABCDEF);  // a checksum
  Set32(&b, kOpt + 92, 16);
  // Directories are 8 bytes each, address then size. Index 2 is the resources, 5 the base
  // relocations, 4 the certificates and 6 the debug data.
  Set32(&b, kDirs + 8 * 2, kRsrcVa);
  Set32(&b, kDirs + 8 * 2 + 4, std::uint32_t(rsrc.size()));
  Set32(&b, kDirs + 8 * 5, reloc_va);
  Set32(&b, kDirs + 8 * 5 + 4, 12);
  if (l.signed_image) {
    // Only the directory entry is filled in; no certificate bytes are added to the image, so the
    // entry alone must cause the refusal.
    Set32(&b, kDirs + 8 * 4, 0x5000);
    Set32(&b, kDirs + 8 * 4 + 4, 0x100);
  }
  if (l.debug_dir_in_rsrc) {
    Set32(&b, kDirs + 8 * 6, kRsrcVa + 0x10);
    Set32(&b, kDirs + 8 * 6 + 4, 28);
  }
  auto section = [&](int i, const char* name, std::uint32_t vsize, std::uint32_t va,
                     std::uint32_t raw, std::uint32_t at) {
    const std::size_t h = kSections + 40 * i;
    std::memcpy(&b[h], name, std::strlen(name));
    Set32(&b, h + 8, vsize);
    Set32(&b, h + 12, va);
    Set32(&b, h + 16, raw);
    Set32(&b, h + 20, at);
  };
  // File positions follow from the sizes: headers to 0x400, .text to 0x600, then the padded
  // resources, then 0x200 bytes of .reloc. The appends below must keep to this order.
  section(0, ".text", 0x200, 0x1000, 0x200, 0x400);
  section(1, ".rsrc", std::uint32_t(rsrc.size()), kRsrcVa, rsrc_raw, 0x600);
  section(2, ".reloc", 12, reloc_va, 0x200, 0x600 + rsrc_raw);
  if (l.section_after_reloc) section(3, ".extra", 0x10, reloc_va + 0x1000, 0x200, 0x800 + rsrc_raw);
  // .text: recognisable bytes.
  for (int i = 0; i < 0x200; ++i) b.push_back(std::uint8_t(i * 7 + 3));
  b.insert(b.end(), rsrc.begin(), rsrc.end());
  b.resize(0x600 + rsrc_raw, 0);
  // .reloc: one block for page 0x1000 with one HIGHLOW entry and one padding entry.
  const std::size_t r = b.size();
  b.resize(r + 0x200, 0);
  // A block starts with the page it applies to, so changing the page to 0x2000 is enough to make
  // its entry point into .rsrc.
  Set32(&b, r, l.reloc_into_rsrc ? kRsrcVa : 0x1000);
  // The block length counts its 8-byte header and two 2-byte entries. The first entry reads
  // 0x3010: type 3 in the top four bits and offset 0x010, so it patches address 0x1010 in .text.
  Set32(&b, r + 4, 12);
  b[r + 8] = 0x10;
  b[r + 9] = 0x30;
  if (l.section_after_reloc) b.resize(b.size() + 0x200, 0x55);
  // The image size ends on a page boundary behind the last section; .extra takes one page more
  // after .reloc.
  const std::uint32_t end = l.section_after_reloc ? reloc_va + 0x2000 : reloc_va + 0x1000;
  Set32(&b, kOpt + 56, end);
  if (l.overlay) b.insert(b.end(), {'D', 'K', 'N', 'J', 1, 2, 3, 4});
  return b;
}

TEST(PeResources, ATreeReadsBackAsWritten) {
  const ResourceTable t = SampleTable();
  const auto image = MakeImage(t);
  ResourceTable back;
  std::string err;
  ASSERT_TRUE(ReadResources(image, "t.exe", &back, &err)) << err;
  EXPECT_EQ(back.items, t.items);
  EXPECT_EQ(back.time_stamp, t.time_stamp);
}

TEST(PeResources, ALargerSectionMovesTheRelocationsAndKeepsTheRest) {
  const auto image = MakeImage(SampleTable());
  ResourceTable bigger = SampleTable();
  bigger.items[0].data.assign(9000, 0x42);  // grows the section past one page
  // Appended last on purpose: the table handed to ReplaceResources need not be sorted, but the
  // tree read back is.
  bigger.items.push_back(Resource{ResourceKey::Id(24), ResourceKey::Id(1), 1033, 0, {'<', 'x'}});
  std::vector<std::uint8_t> out;
  std::string err;
  ASSERT_TRUE(ReplaceResources(image, "t.exe", bigger, &out, &err)) << err;

  ResourceTable back;
  ASSERT_TRUE(ReadResources(out, "out.exe", &back, &err)) << err;
  // Sorting by type alone is enough, because the stable sort keeps the two languages of type 6 in
  // their order. Type 24 moves from the end to just before 20530.
  std::vector<Resource> want = bigger.items;
  // The manifest (type 24) sorts in between.
  std::stable_sort(want.begin(), want.end(),
                   [](const Resource& a, const Resource& b) { return a.type.id < b.type.id; });
  EXPECT_EQ(back.items, want);
  // Everything in front of the resource section is as it was, but for the header fields that
  // describe the new layout.
  for (std::size_t i = 0; i < 0x600; ++i) {
    // The exempt fields are the initialized data size, image size, checksum, resource directory
    // size, relocation directory address, the two sizes of .rsrc, and the address and file
    // position of .reloc. The address and file position of .rsrc are not exempt, so they must stay
    // the same.
    const bool header_field =
        (i >= kOpt + 8 && i < kOpt + 12) || (i >= kOpt + 56 && i < kOpt + 60) ||
        (i >= kOpt + 64 && i < kOpt + 68) || (i >= kDirs + 20 && i < kDirs + 24) ||
        (i >= kDirs + 40 && i < kDirs + 44) || (i >= kSections + 48 && i < kSections + 52) ||
        (i >= kSections + 56 && i < kSections + 60) ||
        (i >= kSections + 92 && i < kSections + 96) ||
        (i >= kSections + 100 && i < kSections + 104);
    if (!header_field) {
      ASSERT_EQ(out[i], image[i]) << "offset " << i;
    }
  }
  const std::uint32_t rsrc_size = Get32(out, kSections + 48);
  const std::uint32_t reloc_va = Get32(out, kSections + 80 + 12);
  const std::uint32_t reloc_at = Get32(out, kSections + 80 + 20);
  // The relocations start at the first page boundary behind the resources: a size of 0x2F00 would
  // end at 0x4F00 and give 0x5000.
  EXPECT_EQ(reloc_va, (kRsrcVa + rsrc_size + 0xFFF) & ~0xFFFu);
  EXPECT_EQ(Get32(out, kDirs + 40), reloc_va);
  EXPECT_EQ(Get32(out, kDirs + 20), rsrc_size);
  EXPECT_EQ(Get32(out, kOpt + 56), reloc_va + 0x1000);
  EXPECT_EQ(Get32(out, kOpt + 64), 0u) << "a stale checksum is cleared";
  EXPECT_EQ(reloc_at % 0x200, 0u);
  EXPECT_EQ(out.size(), reloc_at + 0x200);
  const std::size_t old_reloc_at = Get32(image, kSections + 80 + 20);
  // The relocation bytes move unchanged, because they describe .text, which keeps its address.
  EXPECT_TRUE(std::equal(out.begin() + reloc_at, out.end(), image.begin() + old_reloc_at));
}

TEST(PeResources, LayoutsThatCannotBeRebuiltAreRefused) {
  const struct {
    Layout layout;
    const char* message;
  } cases[] = {
      {{.signed_image = true}, "is signed"},
      {{.section_after_reloc = true}, "a section other than the base relocations follows"},
      {{.overlay = true}, "carries data behind its last section"},
      {{.reloc_into_rsrc = true}, "a base relocation points into the resources"},
      {{.debug_dir_in_rsrc = true}, "data directory 6 lies in or behind the resources"},
      {{.symbols = true}, "symbol table"},
  };
  for (const auto& c : cases) {
    const auto image = MakeImage(SampleTable(), c.layout);
    std::vector<std::uint8_t> out;
    std::string err;
    // The table is the one the image already holds, so a refusal can only come from the layout.
    EXPECT_FALSE(ReplaceResources(image, "t.exe", SampleTable(), &out, &err)) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the file name.
    EXPECT_EQ(err.rfind("t.exe: ", 0), 0u) << err;
  }
}

TEST(PeResources, DamagedTreesAreRefusedNotFollowed) {
  const auto good = MakeImage(SampleTable());
  const std::size_t rs = 0x600;  // file offset of the resource section
  // A directory table has a 16-byte header followed by 8-byte entries, so rs + 16 + 4 is the
  // target of the root's first entry. The high bit marks a subdirectory and the rest is an offset
  // from the section start, which makes 0x80000000 the root itself. Bytes 14 and 15 of the header
  // count the entries with numeric ids.
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>*)> change;
    const char* message;
  } cases[] = {
      {"a type entry pointing back at the root",
       [&](auto* b) { Set32(b, rs + 16 + 4, 0x80000000u); }, "reached twice"},
      {"a subdirectory beyond the section",
       [&](auto* b) { Set32(b, rs + 16 + 4, 0x80000000u | 0xFFFFF0u); }, "cut short"},
      {"a name beyond the section",
       [&](auto* b) {
         // The dialog's name entry (type 5 is the second type; its table is the third table).
         const std::uint32_t type5 = Get32(*b, rs + 16 + 8 + 4) & 0x7FFFFFFF;
         // In the first half of an entry the high bit means a text name, and the remaining bits
         // give its offset in the section.
         Set32(b, rs + type5 + 16, 0x80000000u | 0xFFFF00u);
       },
       "name lies outside"},
      {"a huge entry count",
       [&](auto* b) {
         (*b)[rs + 14] = 0xFF;
         (*b)[rs + 15] = 0xFF;
       },
       "cut short"},
      {"data beyond the file",
       [&](auto* b) {
         // The first data entry sits behind all directory tables; find it through the tree.
         const std::uint32_t t = Get32(*b, rs + 16 + 4) & 0x7FFFFFFF;
         // The walk goes from type to name to language, taking the first entry each time. The last
         // offset needs no mask, since a data entry is marked by a clear high bit.
         const std::uint32_t n = Get32(*b, rs + t + 16 + 4) & 0x7FFFFFFF;
         const std::uint32_t d = Get32(*b, rs + n + 16 + 4);
         // The size is the second field of a data entry, after the address.
         Set32(b, rs + d + 4, 0x7FFFFFFF);
       },
       "data lies outside"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so no change carries over into the next.
    auto image = good;
    c.change(&image);
    ResourceTable t;
    std::string err;
    EXPECT_FALSE(ReadResources(image, "t.exe", &t, &err)) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

std::filesystem::path TemplatePath() {
  return std::filesystem::path(PATCHBUILD_EXE).parent_path() / "../../win32/bin/updater.exe";
}

TEST(PeResourcesTemplate, RebuildingTheTemplateKeepsEveryResource) {
  if (!std::filesystem::exists(TemplatePath())) GTEST_SKIP() << "needs the win32 build";
  const std::string bytes = pbtest::ReadAll(TemplatePath());
  // The span only views the string, so bytes must stay alive and unmodified until the last
  // comparison.
  const std::span image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ResourceTable t;
  std::string err;
  ASSERT_TRUE(ReadResources(image, "updater.exe", &t, &err)) << err;
  // The template's resources: the engine library, the dialogs, strings, icon, version, manifest.
  EXPECT_NE(t.Find(ResourceKey::Id(20530), ResourceKey::Id(19274)), nullptr);
  EXPECT_NE(t.Find(ResourceKey::Id(kTypeGroupIcon), ResourceKey::Id(110)), nullptr);
  EXPECT_NE(t.Find(ResourceKey::Id(kTypeVersion), ResourceKey::Id(1)), nullptr);
  EXPECT_NE(t.Find(ResourceKey::Id(24), ResourceKey::Id(1)), nullptr);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(ReplaceResources(image, "updater.exe", t, &out, &err)) << err;
  ResourceTable back;
  ASSERT_TRUE(ReadResources(out, "out.exe", &back, &err)) << err;
  EXPECT_EQ(back.items, t.items);
  // The code and data in front of the resources are untouched (the configuration block among
  // them).
  const auto marker = bytes.find("DKNJ");
  ASSERT_NE(marker, std::string::npos);
  // The same offset is used in both files, which holds only because nothing in front of the
  // resources moves.
  EXPECT_EQ(std::memcmp(out.data() + marker, bytes.data() + marker, 2056), 0);
}

}  // namespace
}  // namespace patchbuild::pe
