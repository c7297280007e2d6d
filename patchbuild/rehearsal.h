// A rehearsal on the vendor's machine is only worth its answer when the engine runs with the
// switches that the update will pass on the users' machines. These come from the update's own
// configuration block, read as the updater reads it at start and turned into switches by the
// updater's own code, so that the two cannot drift apart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "patchengine/core/engine.h"

namespace patchbuild {

struct UpdateSwitches {
  std::string switches;               // "/i /nop /nos /u /nom", as the updater passes them
  bool keeps_undo = false;            // the run leaves the undo store in the product folder
  bool user_may_change_undo = false;  // the Options dialog lets the user change that
};

// The switches that the update whose configuration block starts at `area[0]` passes to the
// engine when the user changes nothing.
bool ReadUpdateSwitches(std::span<const std::uint8_t> area, UpdateSwitches* out, std::string* err);

// Checks a --switches text: switches only (parts that begin with "/" or "-"), no names.
bool CheckSwitchText(std::string_view text, std::string* err);

// Whether the switches turn the undo store on (the engine keeps none by default).
bool SwitchesKeepUndo(std::string_view switches);

// The engine's command line for a patch executable and a tree: the updater's two leading
// switches, both names quoted, then `switches`.
bool EngineCommandLineFor(const std::string& patch_exe, const std::string& target_dir,
                          std::string_view switches, std::string* line, std::string* err);

// Where the engine's searches look in a rehearsal: only inside `dir`, which stands for the users'
// disk (the PATH and the drives of the vendor's machine have nothing to do with theirs).
velmora::engine::SearchPlaces RehearsalPlaces(const std::string& dir);

}  // namespace patchbuild
