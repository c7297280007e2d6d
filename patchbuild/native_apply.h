// Applying a patch executable to a tree on this machine through the engine's own apply core, and
// checking without changes whether it would apply: the same rules as on the users' machines, so a
// vendor can try a patch before shipping it.
#pragma once

#include <string>
#include <vector>

#include "patchengine/core/errors.h"

namespace patchbuild {

struct NativeApplyOptions {
  std::string patch_exe;
  std::string target_dir;
  std::string switches;      // the engine switches after the names (rehearsal.h)
  std::string password;      // ANSI bytes; empty when none
  int ansi_codepage = 1252;  // of the names in the patch and of the engine's texts
  bool quiet = false;        // no info texts on standard output
  bool verbose = false;      // every file name and detail text too
};

// What the engine said, apart from the texts shown as they came.
struct EngineReport {
  velmora::patch::Result result = velmora::patch::Result::kOk;
  std::vector<std::string> errors;    // its error texts (id 4), in order
  std::vector<std::string> warnings;  // its warnings (id 2)
  std::vector<std::string> infos;     // its info texts (id 1)
  bool password_refused = false;      // a password was given and was not the patch's
};

// The engine works with the names in the patch's ANSI code page, the tree has them in UTF-8
// (ansi_names_fs.h); the engine's texts are reported and shown in UTF-8.

// Runs the engine on the tree. Info texts go to standard output, warnings to standard error as
// they come; the errors are kept in the report for the caller to say once.
EngineReport NativeApply(const NativeApplyOptions& options);

struct VerifyReport : EngineReport {
  bool applies = false;      // every entry finds the state it expects (or the new one)
  bool already_new = false;  // nothing would change
};

// Runs the whole apply on the tree with every change held in memory (overlay_fs.h), so the answer
// and the warnings are those of a real run. Nothing in the tree changes. False (with `err`) when
// the engine could not be run.
bool VerifyApply(const NativeApplyOptions& options, VerifyReport* report, std::string* err);

// Puts the tree back from its undo store, as the engine's restore does.
EngineReport NativeUndo(const std::string& target_dir, bool quiet, int ansi_codepage);

}  // namespace patchbuild
