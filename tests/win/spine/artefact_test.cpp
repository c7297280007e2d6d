// Properties of the built updaters that fillers and users rely on: a 32-bit GUI program that
// imports only libraries Windows always takes from its system directory (never version.dll,
// the classic planted one), and only those every run needs (the open-file dialog's library, which
// brings half a dozen more, is loaded when a dialog is shown), with the block's marker exactly
// once in the whole file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "core/config_block.h"
#include "tests/win/driver/fixture.h"

using namespace wintest;

namespace {

// Reads a little-endian number from its highest byte down: 4C 01 gives 0x014C. Reading past the
// end throws out_of_range through at(), and ReadPe relies on that in place of bounds checks of its
// own.
std::uint32_t Le(const std::string& f, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(f.at(at + static_cast<std::size_t>(i)));
  return v;
}

// What the tests check of an executable; the import names are kept as the file spells them.
struct PeFacts {
  std::uint32_t machine = 0, magic = 0, subsystem = 0;
  std::vector<std::string> imports;
  std::uint32_t delay_import_size = 0;
};

// Reads the headers and the import table of a PE32 file.
bool ReadPe(const std::string& f, PeFacts* out, std::string* err) {
  try {
    const std::size_t pe = Le(f, 0x3C, 4);
    // The length is given because the signature ends in two NULs, which a plain C string would
    // lose.
    if (f.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
      *err = "no PE signature";
      return false;
    }
    // The signature takes 4 bytes and the COFF header 20; the optional header follows.
    const std::size_t coff = pe + 4, opt = coff + 20;
    out->machine = Le(f, coff, 2);
    const std::size_t sections = Le(f, coff + 2, 2), opt_size = Le(f, coff + 16, 2);
    out->magic = Le(f, opt, 2);
    out->subsystem = Le(f, opt + 68, 2);
    // In a PE32 file the data directories start at offset 96, 8 bytes each: entry 1 is the import
    // table, entry 13 the delay imports, whose size is its second half. PE32+ has other offsets,
    // so these values mean something only with the magic the test expects.
    const std::uint32_t import_rva = Le(f, opt + 96 + 8, 4);
    out->delay_import_size = Le(f, opt + 96 + 13 * 8 + 4, 4);
    // Turns a memory address into a file offset by way of the section headers, 40 bytes each
    // behind the optional header. With a section at 0x1000 stored at 0x400, 0x1234 becomes 0x634.
    auto offset_of = [&](std::uint32_t rva) -> std::size_t {
      for (std::size_t s = 0; s < sections; ++s) {
        const std::size_t h = opt + opt_size + s * 40;
        const std::uint32_t va = Le(f, h + 12, 4), size = Le(f, h + 16, 4), raw = Le(f, h + 20, 4);
        if (rva >= va && rva < va + size) return raw + (rva - va);
      }
      // An address in no section ends in the same handler as a read past the end.
      throw std::out_of_range("rva");
    };
    // Import descriptors are 20 bytes with the name's address at 12; one with a zero name ends the
    // table.
    for (std::size_t d = offset_of(import_rva);; d += 20) {
      const std::uint32_t name_rva = Le(f, d + 12, 4);
      if (name_rva == 0) break;
      out->imports.emplace_back(f.c_str() + offset_of(name_rva));
    }
    return true;
  } catch (const std::out_of_range&) {
    *err = "truncated or malformed PE file";
    return false;
  }
}

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* const kUpdaters[] = {"updater.exe", "updater-scripted.exe"};

TEST(SpineArtefact, UpdaterIsA32BitGuiProgramImportingOnlySystemLibraries) {
  const std::vector<std::string> allowed = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                            "advapi32.dll", "msvcrt.dll"};
  for (const char* name : kUpdaters) {
    std::string bytes, err;
    ASSERT_TRUE(ReadWholeFile(BinDir() + name, &bytes)) << name;
    PeFacts pe;
    ASSERT_TRUE(ReadPe(bytes, &pe, &err)) << name << ": " << err;
    EXPECT_EQ(pe.machine, 0x14Cu) << name;  // Intel 80386
    EXPECT_EQ(pe.magic, 0x10Bu) << name;    // PE32
    EXPECT_EQ(pe.subsystem, 2u) << name;    // Windows GUI
    // Delay-loaded libraries stand in a table of their own and would be missing from `imports`, so
    // that table has to be empty.
    EXPECT_EQ(pe.delay_import_size, 0u) << name;
    // Without this an empty list would pass the loop below unchecked.
    EXPECT_FALSE(pe.imports.empty()) << name;
    for (const auto& dll : pe.imports)
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), Lower(dll)), allowed.end())
          << name << " imports " << dll;
  }
}

TEST(SpineArtefact, MarkerOccursOnceAndStartsTheTemplateBlock) {
  for (const char* name : kUpdaters) {
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(BinDir() + name, &bytes)) << name;
    auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // With a single marker in the file, the block found next can be no other.
    EXPECT_EQ(velmora::CountMarkers(span), 1u) << name;
    const auto at = velmora::FindConfigBlock(span);
    ASSERT_TRUE(at.has_value()) << name;
    velmora::SlotTexts texts;
    std::string err;
    ASSERT_TRUE(velmora::ReadConfigBlock(span.subspan(*at), &texts, &err)) << err;
    EXPECT_EQ(texts[0], "Hidden");
    // The byte 0x92 is the curly apostrophe of Windows-1252. The escape ends before the t, which
    // is no hex digit.
    EXPECT_EQ(texts[16], "#don\x92t");
    EXPECT_EQ(texts[30], "");
    EXPECT_EQ(velmora::BlockBytesUsed(texts), 5u + 31u + 374u);
    // Nothing but NULs behind the texts, up to the area's end.
    for (std::size_t i = *at + velmora::BlockBytesUsed(texts); i < *at + velmora::kBlockAreaSize;
         ++i)
      ASSERT_EQ(bytes[i], '\0') << name << " at " << i;
  }
}

TEST(SpineArtefact, StringTableManifestAndIconResources) {
  const char* const kTexts[] = {
      "It is necessary for your computer to be rebooted before all changes will take effect.",
      "Restart Required",
      "Installation Complete.\r\nNot all changes will take effect until your computer is "
      "rebooted.\r\nOK to reboot your computer?",
      "Reboot",
      "Find ",
      "Patch Error",
      "Patch Warning",
      "Processing: ",
      "Password entered was incorrect.  A valid \npassword is required to apply this patch.",
      "Invalid Password",
      "Invalid patch disk was inserted.\nPlease insert the correct disk.",
      "Invalid patch disk",
      "Searching for Systems to Update...",
      "Update Aborted",
      "TALVEN Terminated by User",
  };
  for (const char* name : kUpdaters) {
    // Mapped as data: the resources can be read without running any of the program's code.
    HMODULE m = LoadLibraryExA((BinDir() + name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(m) << name;
    // Text `id` is compared with entry id - 1, so the list must stay in id order and hold as many
    // texts as this loop visits.
    for (UINT id = 1; id <= 15; ++id) {
      // Zeroed first, so a string that is missing compares as empty and fails.
      char buf[512] = {};
      LoadStringA(m, id, buf, sizeof buf);
      EXPECT_STREQ(buf, kTexts[id - 1]) << name << " text " << id;
    }
    // Type 24 is RT_MANIFEST, and 1 is the name Windows looks up for a program's own manifest.
    HRSRC manifest = FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_TRUE(manifest) << name;
    // Resource data has no closing NUL, so the length must come from SizeofResource.
    const std::string xml(static_cast<const char*>(LockResource(LoadResource(m, manifest))),
                          SizeofResource(m, manifest));
    for (const char* part :
         {"name=\"Velmora\"", "version=\"10.0.0.0\"", "processorArchitecture=\"x86\"",
          "<description>Velmora Software Update System</description>", "level=\"asInvoker\"",
          "uiAccess=\"false\""})
      EXPECT_NE(xml.find(part), std::string::npos) << name << ": " << part;
    // Types 14 and 16 are RT_GROUP_ICON and RT_VERSION; only their presence is tested here.
    EXPECT_TRUE(FindResourceA(m, MAKEINTRESOURCEA(110), MAKEINTRESOURCEA(14))) << name;  // icon
    EXPECT_TRUE(FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16))) << name;    // version
    FreeLibrary(m);
  }
}

}  // namespace
