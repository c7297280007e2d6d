// The engine's switch string built from a run's settings.
#include "engine/command_line.h"

#include <gtest/gtest.h>

#include <array>

#include "config/config.h"
#include "core/engine_args.h"

namespace {

// The template's settings: OptionsOn "iu", OptionsNotPassed "bcet".
struct Settings {
  std::array<int, 9> values{0, 0, 0, 1, 0, 0, 1, 1, 0};
  EngineSwitchInputs in;
  Settings() {
    in.own_path = "C:\\Down\\up.exe";
    in.options_not_passed = "bcet";
    // EveryOptionAndTheInvertedT assigns to values after construction and expects Build to follow,
    // so this has to refer to the array and not hold a copy. A copied Settings would still read
    // the array of its source.
    in.option_values = values;
    in.option_inverted = OptionInverted;
  }
  std::string Build() const {
    return AppendEngineSwitches(in, [](std::string_view s) { return std::string(s); });
  }
};

TEST(CommandLine, TemplateSettingsWithALocatedDirectory) {
  Settings s;
  s.in.located_directory = "C:\\App";
  // The letters b, c, e and t are withheld by options_not_passed, so t leaves no trace although
  // its value is 1. Of the rest, i and u are on, while p, s and m are off and appear in their "no"
  // form.
  EXPECT_EQ(s.Build(), "/z /noa \"C:\\Down\\up.exe\" \"C:\\App\" /i /nop /nos /u /nom ");
  s.in.located_directory = "";
  EXPECT_EQ(s.Build(), "/z /noa \"C:\\Down\\up.exe\" /i /nop /nos /u /nom ");
}

TEST(CommandLine, EveryOptionAndTheInvertedT) {
  Settings s;
  s.in.options_not_passed = "";
  // Alternating values show both forms: 1 gives the plain switch and 0 the "no" form, except at
  // index 6, where the inverted t turns 1 into /not.
  s.values = {1, 0, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(s.Build(), "/z /noa \"C:\\Down\\up.exe\" /b /noc /e /noi /p /nos /not /nou /m ");
  s.values[6] = 0;  // "Time Zone Ignore" unticked: the switch of t is on
  EXPECT_NE(s.Build().find(" /t "), std::string::npos);
  s.in.options_not_passed = "bceipstum";
  EXPECT_EQ(s.Build(), "/z /noa \"C:\\Down\\up.exe\" ");
}

TEST(CommandLine, OtherSwitchesInOrder) {
  struct Case {
    const char* extra_r;
    const char* drive_list;
    // Takes precedence over the drive list: "CE" with "yes" gives /d* and no letters. The texts
    // that start with a star, "*" and "**x", give /d** instead.
    const char* drive_search;
    // "D" and "DW" add /w2, while "W", "I" and an empty text add nothing.
    const char* reboot;
    const char* no_delay;
    const char* tail;
  } cases[] = {
      {"y", "", "", "W", "", "/r /i /nop /nos /u /nom "},
      {"", "CE", "", "I", "", "/i /nop /nos /u /nom /dCE "},
      {"", "CE", "yes", "", "", "/i /nop /nos /u /nom /d* "},
      {"", "", "*", "", "", "/i /nop /nos /u /nom /d** "},
      {"", "", "**x", "", "", "/i /nop /nos /u /nom /d** "},
      {"", "", "", "D", "", "/i /nop /nos /u /nom /w2 "},
      {"", "", "", "DW", "1", "/i /nop /nos /u /nom /w2 /nod "},
      {"1", "AB", "", "D", "1", "/r /i /nop /nos /u /nom /dAB /w2 /nod "},
  };
  for (const auto& c : cases) {
    Settings s;
    s.in.extra_switch_r = c.extra_r;
    s.in.drive_list = c.drive_list;
    s.in.drive_search = c.drive_search;
    s.in.reboot_mode = c.reboot;
    s.in.no_delay_copy = c.no_delay;
    EXPECT_EQ(s.Build(), std::string("/z /noa \"C:\\Down\\up.exe\" ") + c.tail) << c.tail;
  }
}

TEST(CommandLine, NamesGoToOemAndLongPathsAreKeptWhole) {
  Settings s;
  const std::string own = "C:\\" + std::string(250, 'o') + "\\caf\xE9.exe";
  // The final backslash lands right before the closing quote. The usual C argument rules would
  // read that pair as an escaped quote, so the engine's splitter must not follow them here.
  const std::string dir = "D:\\" + std::string(250, 'd') + "\\";
  s.in.own_path = own;
  s.in.located_directory = dir;
  const std::string line = AppendEngineSwitches(s.in, [](std::string_view t) {
    std::string o(t);
    for (char& c : o)
      if (static_cast<unsigned char>(c) == 0xE9) c = static_cast<char>(0x82);
    return o;
  });
  // The names alone have 262 and 254 characters, 516 together; quotes and switches take the line
  // past 520.
  EXPECT_GT(line.size(), 520u);
  EXPECT_EQ(line.back(), ' ');
  // The engine's own reading gets both names back whole.
  const auto parts = velmora::SplitEngineCommandLine(line);
  // Parts 0 and 1 are /z and /noa, so the two names follow at 2 and 3.
  ASSERT_GE(parts.size(), 4u);
  EXPECT_EQ(parts[2].text, "C:\\" + std::string(250, 'o') + "\\caf\x82.exe");
  EXPECT_EQ(parts[3].text, dir);
}

}  // namespace
