// Building the engine's switch string.
#include "engine/command_line.h"

#include "config/config.h"

std::string AppendEngineSwitches(const EngineSwitchInputs& in, const ToOemFn& to_oem) {
  std::string line = "/z /noa \"";
  line += to_oem(in.own_path);
  line += "\" ";
  if (!in.located_directory.empty()) {
    line += '"';
    line += to_oem(in.located_directory);
    line += "\" ";
  }
  // Only the presence of this text counts; its content is not passed on.
  if (!in.extra_switch_r.empty()) line += "/r ";
  for (int i = 0; i < kOptionCount; ++i) {
    const char letter = kOptionLetters[i];
    if (in.options_not_passed.find(letter) != std::string_view::npos) continue;
    const bool on = i < static_cast<int>(in.option_values.size()) && in.option_values[i] != 0;
    // An index beyond either span counts as off or not inverted.
    const bool inverted = i < static_cast<int>(in.option_inverted.size()) && in.option_inverted[i];
    // For a plain letter, b at 1 gives "/b" and at 0 "/nob". The inverted t goes the other way: 0
    // gives "/t", 1 gives "/not".
    line += on != inverted ? "/" : "/no";
    line += letter;
    line += ' ';
  }
  // A drive search text takes precedence, and the drive list is then left out.
  if (!in.drive_list.empty() && in.drive_search.empty()) {
    line += "/d";
    line += in.drive_list;
    line += ' ';
  }
  if (!in.drive_search.empty()) line += in.drive_search[0] == '*' ? "/d** " : "/d* ";
  if (!in.reboot_mode.empty() && in.reboot_mode[0] == 'D') line += "/w2 ";
  if (!in.no_delay_copy.empty()) line += "/nod ";
  return line;
}
