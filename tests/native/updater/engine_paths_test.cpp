// The forms in which the run's paths reach the engine: as they are when they survive the trip
// through the OEM code page, else as their short form, else not at all. The two code pages are
// modelled on the common pair (ANSI 1252, OEM 437): "é" exists in both, "€" only in ANSI.
#include "updater/engine/engine_paths.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

std::string ToOem(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0xE9)
      c = '\x82';  // é
    else if (b == 0xC7)
      c = '\x80';  // Ç
    else if (b >= 0x80)
      c = '?';  // not in the OEM code page: "€" among them
  }
  return out;
}

std::string ToAnsi(std::string_view oem) {
  std::string out(oem);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x82)
      c = '\xE9';
    else if (b == 0x80)
      c = '\xC7';
    else if (b >= 0x80)
      c = '_';
  }
  return out;
}

bool Survives(std::string_view ansi) {
  return SurvivesOemRoundTrip(ansi, ToOem, ToAnsi);
}

TEST(SurvivesOemRoundTrip, OnlyCharactersOfBothCodePagesSurvive) {
  EXPECT_TRUE(Survives(""));
  EXPECT_TRUE(Survives("C:\\Updates\\update.exe"));
  EXPECT_TRUE(Survives("C:\\Caf\xE9\\update.exe"));   // é
  EXPECT_TRUE(Survives("C:\\\xC7\\update.exe"));      // Ç
  EXPECT_FALSE(Survives("C:\\dl \x80\\update.exe"));  // €
  EXPECT_FALSE(Survives("C:\\dl\\\x80"));
}

TEST(EnginePathForm, Table) {
  struct Case {
    const char* path;
    const char* short_form;  // what the system reports; "" for none
    std::optional<std::string> expected;
    bool exact = true;  // false: the path is a lossy ANSI rendering of the real name
  } cases[] = {
      {"C:\\Updates\\update.exe", "C:\\UPDATES\\UPDATE.EXE", "C:\\Updates\\update.exe"},
      {"C:\\Caf\xE9\\update.exe", "C:\\CAF~1\\UPDATE.EXE", "C:\\Caf\xE9\\update.exe"},
      {"C:\\dl \x80\\update.exe", "C:\\DL~1\\UPDATE.EXE", "C:\\DL~1\\UPDATE.EXE"},
      {"C:\\dl \x80\\", "C:\\DL~1\\", "C:\\DL~1\\"},
      {"C:\\dl \x80\\update.exe", "", std::nullopt},  // no short form at all
      // Short names off: Windows hands back the long name.
      {"C:\\dl \x80\\update.exe", "C:\\dl \x80\\update.exe", std::nullopt},
      // A short form that does not survive either.
      {"C:\\\x80\x80 long name\\update.exe", "C:\\\x80\x80LONG~1\\UPDATE.EXE", std::nullopt},
      {"", "", ""},  // nothing located: nothing to pass
      // The real name has a character that not even the ANSI code page has ("?" stands for it):
      // only the short form names the file.
      {"C:\\dl ?\\update.exe", "C:\\DL~1\\UPDATE.EXE", "C:\\DL~1\\UPDATE.EXE", false},
      {"C:\\dl ?\\update.exe", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const auto form = EnginePathForm(c.path, c.exact, Survives, [&] {
      ++asked;
      return std::string(c.short_form);
    });
    EXPECT_EQ(form, c.expected) << c.path;
    // The short form is only asked for when the path itself would be lost.
    EXPECT_EQ(asked, c.exact && Survives(c.path) ? 0 : 1) << c.path;
  }
}

}  // namespace
}  // namespace velmora
