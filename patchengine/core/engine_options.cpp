// The engine's command line: its switches (one letter each, "/x" or "-x", "/nox" to turn one off)
// and the patch file and target directory it names. Switches other engines know are accepted and
// ignored, so an updater written for them runs this engine unchanged.
#include <string>
#include <string_view>

#include "core/engine_args.h"
#include "patchengine/core/engine.h"

namespace velmora::engine {

bool ParseOptions(std::string_view command_line, fs::FileSystem& f, Options* o, std::string* err) {
  *o = Options{};
  for (const EnginePart& part : SplitEngineCommandLine(command_line)) {
    if (IsSwitch(part)) {
      const EngineSwitch s = ParseSwitch(part.text);
      const bool on = !s.negated;
      switch (s.letter) {
        case 'z':
          o->from_executable = on;
          break;
        case 'a':
          o->no_additional_disks = !on;
          break;
        case 'r':
          o->extra_r = on;
          break;
        case 'b':
          o->backup = on;
          break;
        case 'c':
          o->confirm = on;
          break;
        case 'e':
          o->error_file = on;
          break;
        case 'i':
          o->ignore_missing = on;
          break;
        case 'p':
          o->path_search = on;
          break;
        case 's':
          o->subdir_search = on;
          break;
        case 't':
          o->timezone_check = on;
          break;
        case 'u':
          o->undo = on;
          break;
        case 'm':
          o->message = on;
          break;
        case 'w':
          if (on) o->in_use = InUseMode::kDelayAndWarn;
          break;
        case 'd':
          if (!on) {
            o->in_use = InUseMode::kError;
          } else if (s.rest == "**") {
            o->drive_search = DriveSearch::kFixedAndNetwork;
          } else if (s.rest == "*") {
            o->drive_search = DriveSearch::kFixed;
          } else {
            o->drive_letters.clear();
            for (char c : s.rest) {
              if (c >= 'a' && c <= 'z') c = char(c - 32);
              if (c >= 'A' && c <= 'Z') o->drive_letters += c;
            }
            o->drive_search = o->drive_letters.empty() ? DriveSearch::kNone : DriveSearch::kLetters;
          }
          break;
        default:
          break;  // switches of other engines are accepted and have no effect
      }
      continue;
    }
    if (part.text.empty()) continue;
    const fs::Kind k = f.KindOf(part.text);
    if (k == fs::Kind::kDir) {
      if (o->target_dir.empty()) o->target_dir = part.text;
    } else if (k == fs::Kind::kFile) {
      if (o->patch_file.empty()) o->patch_file = part.text;
    } else {
      // A named directory that does not exist (yet) still names where the system should be:
      // the search may find it elsewhere, or the run ends with "not found in" that name.
      if (part.quoted) o->missing_names.push_back(part.text);
    }
  }
  if (o->target_dir.empty() && !o->missing_names.empty()) o->target_dir = o->missing_names[0];
  if (o->patch_file.empty()) {
    *err = "no patch file is named on the command line.";
    return false;
  }
  return true;
}

}  // namespace velmora::engine
