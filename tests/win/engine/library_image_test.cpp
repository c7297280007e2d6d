// What the updater relies on in the engine library's file: it is written to a temporary file on
// machines that have nothing else of ours, so it may import only system DLLs; fillers find the
// configuration block by its marker, so the marker must not occur in it; the entry is found by
// ordinal 1 only.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/marker.h"
#include "tests/win/driver/fixture.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

TEST(EngineLibraryImage, ImportsOnlySystemLibraries) {
  const std::string path = wintest::BinDir() + "tessan32.dll";
  HMODULE image = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr) << path;
  const auto* base = reinterpret_cast<const BYTE*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::set<std::string> imports;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d)
    imports.insert(Upper(reinterpret_cast<const char*>(base + d->Name)));
  const std::set<std::string> system = {"KERNEL32.DLL", "USER32.DLL", "BCRYPT.DLL", "MSVCRT.DLL",
                                        "ADVAPI32.DLL"};
  for (const std::string& name : imports) EXPECT_TRUE(system.count(name)) << name;
  EXPECT_TRUE(imports.count("BCRYPT.DLL"));  // its cryptography is the system's
  FreeLibrary(image);
}

TEST(EngineLibraryImage, CarriesNoMarker) {
  std::string bytes;
  ASSERT_TRUE(wintest::ReadWholeFile(wintest::BinDir() + "tessan32.dll", &bytes));
  ASSERT_GT(bytes.size(), 10000u);
  const auto m = velmora::MarkerBytes();
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), m.begin(), m.end()), bytes.end());
}

TEST(EngineLibraryImage, EntryOnlyByOrdinal) {
  HMODULE dll = LoadLibraryA((wintest::BinDir() + "tessan32.dll").c_str());
  ASSERT_NE(dll, nullptr);
  EXPECT_NE(GetProcAddress(dll, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "VelmoraApply32"), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "VelmoraApply32@12"), nullptr);
  FreeLibrary(dll);
}

}  // namespace
