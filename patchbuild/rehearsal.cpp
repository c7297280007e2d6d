/*
 * Derives the switches an update would pass to the engine from its configuration block, vets
 * switch texts given by hand, and joins executable, tree and switches into one engine command
 * line. The block is parsed into slots, AppendEngineSwitches turns those into a line, and that
 * line is split again to pick out the switches. Each function that can fail fills *err and returns
 * false, leaving its other output untouched; no state is kept between calls.
 */
#include "patchbuild/rehearsal.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/config_slots.h"
#include "core/engine_args.h"
#include "updater/config/block_parse.h"
#include "updater/engine/command_line.h"

namespace patchbuild {
namespace {

using velmora::ConfigSlot;

// Case counts: 'U' in the text does not match 'u'. An empty text has no letter.
bool HasLetter(const char* text, char letter) {
  return std::string_view(text).find(letter) != std::string_view::npos;
}

}  // namespace

// Bytes of `area` beyond kBlockAreaSize are ignored.
bool ReadUpdateSwitches(std::span<const std::uint8_t> area, UpdateSwitches* out, std::string* err) {
  // The updater's parse changes the texts in place, so it gets a copy.
  std::vector<char> copy(area.begin(),
                         area.begin() + std::min(area.size(), velmora::kBlockAreaSize));
  BlockServices services;
  services.system_colour = [] { return 0u; };  // the colours do not matter here
  ParsedBlock parsed;
  if (!ParseBlockInPlace(copy, services, &parsed)) {
    *err = "the configuration block does not fit its area; the updater would not start";
    return false;
  }
  auto slot = [&](ConfigSlot s) -> const char* { return parsed.slots[static_cast<int>(s)]; };
  EngineSwitchInputs in;
  in.extra_switch_r = slot(ConfigSlot::ExtraSwitchR);
  in.options_not_passed = slot(ConfigSlot::OptionsNotPassed);
  in.option_values = parsed.option_value;
  in.option_inverted = OptionInverted;
  in.drive_search = slot(ConfigSlot::DriveSearch);
  in.reboot_mode = slot(ConfigSlot::RebootMode);
  in.no_delay_copy = slot(ConfigSlot::NoDelayCopy);
  const std::string line =
      AppendEngineSwitches(in, [](std::string_view s) { return std::string(s); });
  // Everything but the two leading switches and the (empty) quoted name.
  UpdateSwitches r;
  for (const auto& part : velmora::SplitEngineCommandLine(line)) {
    if (!velmora::IsSwitch(part)) continue;
    const char letter = velmora::ParseSwitch(part.text).letter;
    // EngineCommandLineFor puts /z and /noa in front itself, so keeping them here would pass them
    // twice. They are dropped wherever they stand in the line.
    if (letter == 'z' || letter == 'a') continue;
    if (!r.switches.empty()) r.switches += ' ';
    r.switches += part.text;
  }
  r.keeps_undo = SwitchesKeepUndo(r.switches);
  // The Options dialog is reached only through the confirmation, which NoLocate leaves out.
  r.user_may_change_undo = slot(ConfigSlot::NoLocate)[0] == '\0' &&
                           HasLetter(slot(ConfigSlot::OptionsChangeable), 'u') &&
                           !HasLetter(slot(ConfigSlot::OptionsNotPassed), 'u');
  *out = std::move(r);
  return true;
}

// Stops at the first part that is not a switch. The check belongs before the other two uses of
// such a text: SwitchesKeepUndo skips names silently, and EngineCommandLineFor appends the text as
// it is.
bool CheckSwitchText(std::string_view text, std::string* err) {
  for (const auto& part : velmora::SplitEngineCommandLine(text)) {
    if (velmora::IsSwitch(part)) continue;
    *err = "--switches: '" + part.text +
           "' is not a switch; give switches only, each beginning with / or - (\"/i /u\")";
    return false;
  }
  return true;
}

bool SwitchesKeepUndo(std::string_view switches) {
  bool undo = false;  // the engine's default
  for (const auto& part : velmora::SplitEngineCommandLine(switches)) {
    if (!velmora::IsSwitch(part)) continue;
    const auto s = velmora::ParseSwitch(part.text);
    // The last mention wins: /u followed by its negated form gives false, the reverse order gives
    // true.
    if (s.letter == 'u') undo = !s.negated;
  }
  return undo;
}

// Relative names are resolved against the current directory, so the line means the same wherever
// the engine runs. From /w, "p.exe" and "old" with the switches "/u" give: /z /noa "/w/p.exe"
// "/w/old" /u
bool EngineCommandLineFor(const std::string& patch_exe, const std::string& target_dir,
                          std::string_view switches, std::string* line, std::string* err) {
  std::error_code ec;
  const std::string exe = std::filesystem::absolute(patch_exe, ec).string();
  const std::string dir = std::filesystem::absolute(target_dir, ec).string();
  // Checked after resolving, because the current directory's own name may bring in a quote too.
  for (const auto* p : {&exe, &dir}) {
    if (p->find('"') != std::string::npos) {
      // The engine's command line has no way to quote a double quote.
      *err = *p + ": a path with a double quote cannot be handed to the engine; rename it";
      return false;
    }
  }
  *line = "/z /noa \"" + exe + "\" \"" + dir + "\" " + std::string(switches);
  return true;
}

velmora::engine::SearchPlaces RehearsalPlaces(const std::string& dir) {
  velmora::engine::SearchPlaces p;
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(dir, ec).string();
  p.fixed_roots = {abs};
  p.current_dir = abs;
  return p;
}

}  // namespace patchbuild
