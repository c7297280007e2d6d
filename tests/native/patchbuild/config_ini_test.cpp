// The configuration file: values, escapes, OEM conversion and every way a file can be wrong.
#include "patchbuild/config_ini.h"

#include <gtest/gtest.h>

namespace patchbuild {
namespace {

using velmora::ConfigSlot;

// Copies one slot out of the parsed texts. An empty optional means the file never named the key,
// while an optional holding "" means the key stands there with nothing after the equals sign. The
// tests rely on that difference.
std::optional<std::string> Slot(const ConfigTexts& t, ConfigSlot s) {
  return t[static_cast<int>(s)];
}

// The table's backslashes are doubled for the C++ compiler, so the decoder itself sees a single
// backslash before each letter. Letters written as UTF-8 are converted to the OEM code page, but a
// hex escape names the final byte and passes through unconverted: \x92 stays 0x92, while the two
// bytes of é become the one byte 0x82. Hex digits may be upper or lower case.
TEST(ConfigValue, EscapesAndOemConversion) {
  struct Case {
    const char* written;
    std::string bytes;
  } cases[] = {
      {"plain", "plain"},
      {"line one\\nline two", "line one\nline two"},
      {"a\\r\\nb\\tc", "a\r\nb\tc"},
      {"back\\\\slash", "back\\slash"},
      {"raw \\x92 byte", "raw \x92 byte"},
      {"\\xfF", "\xff"},
      {"caf\xc3\xa9", "caf\x82"},             // é is 0x82 in code page 437
      {"\xc3\xa9\\n\xc3\xa9", "\x82\n\x82"},  // conversion around an escape
      {"", ""},
  };
  // The constructor reports a code page it cannot use through ok(), so this has to hold before any
  // decoding result means something.
  OemConverter oem(437);
  ASSERT_TRUE(oem.ok());
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_TRUE(DecodeConfigValue(c.written, oem, &out, &err)) << c.written << ": " << err;
    EXPECT_EQ(out, c.bytes) << c.written;
  }
}

// Holds the failure contract: the call returns false, the reason goes into err, and the output
// string is left as it was. Positions in the messages count from 1, so after the five bytes of
// "euro " the sign stands at position 6.
TEST(ConfigValue, BadValuesAreRefusedWithAReason) {
  struct Case {
    const char* written;
    const char* reason;
  } cases[] = {
      {"trailing\\", "lone \\"},
      {"\\q", "unknown escape \\q"},
      {"\\x4", "two hex digits"},
      {"\\xg0", "two hex digits"},
      {"\\x00", "NUL"},
      {"euro \xe2\x82\xac", "\"\xe2\x82\xac\" at position 6 has no byte in OEM code page 437"},
      {"bad \xc3(", "not valid UTF-8"},
      {"bad \xff", "not valid UTF-8"},
  };
  OemConverter oem(437);
  for (const auto& c : cases) {
    // The sentinel shows up a partial write. For "trailing\" the decoder has gone through eight
    // good characters before it meets the lone backslash, and none of them may reach out.
    std::string out = "untouched", err;
    EXPECT_FALSE(DecodeConfigValue(c.written, oem, &out, &err)) << c.written;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.written << " -> " << err;
    EXPECT_EQ(out, "untouched");
  }
}

TEST(ConfigValue, OtherCodePageHoldsOtherLetters) {
  // Cyrillic "Да" is 0x84 0xA0 in code page 866 and has no bytes in 437.
  std::string out, err;
  OemConverter cp866(866);
  ASSERT_TRUE(cp866.ok());
  // The same four UTF-8 bytes are decoded here and again below with another converter, so the
  // differing result can come only from the code page.
  ASSERT_TRUE(DecodeConfigValue("\xd0\x94\xd0\xb0", cp866, &out, &err)) << err;
  EXPECT_EQ(out, "\x84\xa0");
  OemConverter cp437(437);
  EXPECT_FALSE(DecodeConfigValue("\xd0\x94\xd0\xb0", cp437, &out, &err));
  // An unknown code page number gives an object whose ok() is false, which callers must ask for.
  EXPECT_FALSE(OemConverter(99999).ok());
}

// Mixes a comment line, CRLF line ends and keys with and without blanks around the equals sign.
// None of these may leak into the values, so a stray carriage return or blank would break the
// exact comparisons.
TEST(ConfigFile, NamedSlotsOnly) {
  OemConverter oem(437);
  ConfigTexts t;
  std::string err;
  ASSERT_TRUE(
      ParseConfigText("; vendor settings\r\n"
                      "[config]\r\n"
                      "WindowTitle = My Product 2.0 Update\r\n"
                      "IntroText = Welcome.\\nPress OK.\r\n"
                      "NoLocate =\r\n"
                      "OptionsOn=IU\r\n",
                      "c.ini", oem, &t, &err))
      << err;
  EXPECT_EQ(Slot(t, ConfigSlot::WindowTitle), "My Product 2.0 Update");
  EXPECT_EQ(Slot(t, ConfigSlot::IntroText), "Welcome.\nPress OK.");
  EXPECT_EQ(Slot(t, ConfigSlot::NoLocate), "");  // named but empty: switched off
  EXPECT_EQ(Slot(t, ConfigSlot::OptionsOn), "IU");
  EXPECT_FALSE(Slot(t, ConfigSlot::Background).has_value());
  // Each has_value() adds 0 or 1, so the sum is the number of keys the file named. It is 4 with
  // the empty NoLocate included, and it would rise if the parser filled in slots the file does not
  // mention.
  int named = 0;
  for (const auto& s : t) named += s.has_value();
  EXPECT_EQ(named, 4);
}

// An indented line continues the value above it. Its indent is dropped and nothing is put in at
// the join, so a line break or blank in the result must be written as an escape: \n ends "First
// line." and \x20 gives the blank after the comma.
TEST(ConfigFile, ContinuationLinesJoinALongText) {
  OemConverter oem(437);
  ConfigTexts t;
  std::string err;
  ASSERT_TRUE(
      ParseConfigText("[config]\n"
                      "IntroText = First line.\\n\n"
                      "    Second line,\\x20\n"
                      "\tstill second.\n"
                      "FinalText = Done\n",
                      "c.ini", oem, &t, &err))
      << err;
  EXPECT_EQ(Slot(t, ConfigSlot::IntroText), "First line.\nSecond line, still second.");
  // FinalText starts in the first column, so it ends the continuation and opens a new key instead
  // of being joined to IntroText.
  EXPECT_EQ(Slot(t, ConfigSlot::FinalText), "Done");
}

TEST(ConfigFile, ErrorsNameFileAndLine) {
  struct Case {
    std::string ini;
    std::string message;
  } cases[] = {
      {"[config]\nWindowTitel = x\n",
       "c.ini:2: unknown key 'WindowTitel'; did you mean 'WindowTitle'?"},
      {"[config]\nwindowtitle = x\n",
       "c.ini:2: unknown key 'windowtitle'; did you mean 'WindowTitle'?"},
      {"WindowTitle = x\n", "c.ini:1: \"WindowTitle\" stands before the [config] section"},
      {"[config]\n[options]\nA = 1\n", "c.ini:3: unknown section [options]"},
      {"[config]\nFinalText = a\n\nFinalText = b\n",
       "c.ini:4: FinalText is given twice (first on line 2)"},
      {"[config]\nIntroText = \\z\n", "c.ini:2: IntroText: unknown escape \\z"},
      {"[config]\nFinalText = \xe2\x82\xac\n", "c.ini:2: FinalText: character \"\xe2\x82\xac\""},
      {"[config]\nNoLocate\n", "c.ini:2: not a section"},
      {"[config]\nIntroText = " + std::string(300, 'x') + "\n", "c.ini:2: line is longer than"},
  };
  OemConverter oem(437);
  for (const auto& c : cases) {
    // Fresh texts and a fresh error for each case, so nothing parsed or reported earlier can
    // affect the next result.
    ConfigTexts t;
    std::string err;
    EXPECT_FALSE(ParseConfigText(c.ini, "c.ini", oem, &t, &err)) << c.ini;
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. The message must open with the file and line, while its tail is left free.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
  }
}

// A suggestion is made for a dropped letter, a swapped letter, a missing letter or a difference in
// case alone. "Colour" is close to no key, so the message points to the list of names. A section
// name in the wrong case is handled in the same way.
TEST(ConfigFile, ATypoGetsTheNearestKey) {
  struct Case {
    std::string ini;
    std::string message;
  } cases[] = {
      {"[config]\nIntroTxt = x\n", "c.ini:2: unknown key 'IntroTxt'; did you mean 'IntroText'?"},
      {"[config]\nNoLokate = x\n", "c.ini:2: unknown key 'NoLokate'; did you mean 'NoLocate'?"},
      {"[config]\nFileBarColor = red\n",
       "c.ini:2: unknown key 'FileBarColor'; did you mean 'FileBarColour'?"},
      {"[config]\noptionsnotpassed = b\n",
       "c.ini:2: unknown key 'optionsnotpassed'; did you mean 'OptionsNotPassed'?"},
      // Nothing is near: no guess, but where the names are.
      {"[config]\nColour = red\n", "c.ini:2: unknown key 'Colour'; the keys are the names"},
      {"[Config]\nIntroText = x\n",
       "c.ini:2: unknown section [Config] (only [config] is read); "
       "did you mean [config]?"},
  };
  OemConverter oem(437);
  for (const auto& c : cases) {
    ConfigTexts t;
    std::string err;
    EXPECT_FALSE(ParseConfigText(c.ini, "c.ini", oem, &t, &err)) << c.ini;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
  }
}

// A filter without its closing "&" would make the updater's list run on into the next text.
TEST(ConfigFile, AFilterMustCloseItsList) {
  // The value is a run of description and pattern pairs in which every entry is closed by "&".
  // "All Files&*.*&" gives two entries and passes. "Text&*.txt&All Files&" is closed properly but
  // has three, so its last description lacks a pattern.
  struct Case {
    std::string value;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"All Files&*.*&", ""},
      {"Text&*.txt&All Files&*.*&", ""},
      {"", ""},  // no filter at all
      {"All Files&*.*", "does not end with \"&\""},
      {"All Files", "does not end with \"&\""},
      {"Text&*.txt&All Files&", "a description without its pattern"},
      {"Text&&*.txt&", "empty entry"},
  };
  OemConverter oem(437);
  // Both filter keys go through the full table, because the rule has to hold for each of them and
  // the message must name the one at fault.
  for (const char* key : {"LocateFilter", "FindFilter"}) {
    for (const auto& c : cases) {
      ConfigTexts t;
      std::string err;
      const std::string ini = std::string("[config]\n") + key + " = " + c.value + "\n";
      const bool ok = ParseConfigText(ini, "c.ini", oem, &t, &err);
      if (c.problem.empty()) {
        EXPECT_TRUE(ok) << ini << err;
        continue;
      }
      EXPECT_FALSE(ok) << ini;
      // Pins the start of the message, file, line and key, apart from the problem text, which may
      // stand anywhere after it.
      EXPECT_EQ(err.rfind(std::string("c.ini:2: ") + key + " ", 0), 0u) << err;
      EXPECT_NE(err.find(c.problem), std::string::npos) << err;
    }
  }
}

// Texts the updater would take otherwise than they read, or not at all: accepted, with a warning.
TEST(ConfigFile, WarnsOfTextsThatDoNotMeanWhatTheySay) {
  // A warning does not change the return value. On/off keys are on for any non-empty text, so "No"
  // or "0" does the opposite of what it reads like. Letters, colours and hatches match without
  // regard to case, and a colour also matches by the name it starts with: "greenish" passes as
  // green, "grey" does not.
  struct Case {
    std::string line;
    std::string warning;  // empty: none
  } cases[] = {
      {"NoLocate = No", "c.ini:2: NoLocate = No switches it on (any text does"},
      {"NoLocate = Yes", ""},
      {"NoLocate =", ""},
      {"ExtraSwitchR = off", "c.ini:2: ExtraSwitchR = off switches it on"},
      {"NoDelayCopy = 0", "NoDelayCopy = 0 switches it on"},
      {"RefreshInstalledEngine = FALSE", "RefreshInstalledEngine = FALSE switches it on"},
      {"DriveSearch = no", "DriveSearch = no switches it on"},
      {"DriveSearch = *", ""},
      {"OptionsOn = iux", "c.ini:2: OptionsOn: 'x' is no option letter"},
      {"OptionsOn = IUS", ""},
      {"OptionsNotPassed = bcd", "OptionsNotPassed: 'd' is no option letter"},
      {"OptionsChangeable = dt", ""},  // d: the drive list
      {"OptionsChangeable = d,q", "OptionsChangeable: ',q' are no option letters"},
      {"OptionsChangeable = #don\\x92t", ""},  // the template's own text
      {"Background = purple", "c.ini:2: Background: 'purple' names no colour"},
      {"Background = HIDDEN", ""},
      {"Background = Red", ""},
      {"Background = 0x00FF80", ""},
      {"Background = 0x00GG00", "'0x00GG00' is not a colour value"},
      {"FileBarColour = greenish", ""},  // the updater takes the name it starts with
      {"OverallBarColour = grey", "OverallBarColour: 'grey' names no colour"},
      {"HatchStyle = dots", "c.ini:2: HatchStyle: 'dots' names no hatch"},
      {"HatchStyle = Cross", ""},
      {"HatchStyle = solid", ""},
  };
  OemConverter oem(437);
  for (const auto& c : cases) {
    ConfigTexts t;
    std::string err;
    std::vector<std::string> warnings;
    // The list of warnings is an optional last argument. The parse must succeed for every row,
    // with or without a warning.
    ASSERT_TRUE(ParseConfigText("[config]\n" + c.line + "\n", "c.ini", oem, &t, &err, &warnings))
        << c.line << ": " << err;
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.line << ": " << (warnings.empty() ? "" : warnings[0]);
      continue;
    }
    // Must stop the test on failure, because the next line reads the first element. Exactly one is
    // expected even where two characters are wrong, as in "d,q", whose ",q" is reported in one
    // message.
    ASSERT_EQ(warnings.size(), 1u) << c.line;
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  }
}

// A file that cannot be opened has no line to report, so the path alone must tell the user which
// file was meant.
TEST(ConfigFile, MissingFileIsNamed) {
  OemConverter oem(437);
  ConfigTexts t;
  std::string err;
  EXPECT_FALSE(LoadConfigFile("/nonexistent/dir/c.ini", oem, &t, &err));
  EXPECT_NE(err.find("/nonexistent/dir/c.ini"), std::string::npos) << err;
}

}  // namespace
}  // namespace patchbuild
