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
  std::string password;  // ANSI bytes; empty when none
  bool quiet = false;    // no info texts on standard output
  bool verbose = false;  // every file name and detail text too
};

// Runs the engine on the tree. Info texts go to standard output, warnings and errors to standard
// error. The result is the engine's.
velmora::patch::Result NativeApply(const NativeApplyOptions& options);

struct VerifyReport {
  bool applies = false;      // every entry finds the state it expects (or the new one)
  bool already_new = false;  // nothing would change
  velmora::patch::Result result = velmora::patch::Result::kOk;  // why not, when it does not
  std::vector<std::string> messages;  // the engine's texts up to the decision
};

// Runs the engine on the tree with every change refused, up to the point where it would start
// writing. Nothing in the tree changes.
bool VerifyApply(const NativeApplyOptions& options, VerifyReport* report, std::string* err);

// The engine's command line for a patch executable and a target directory.
bool EngineCommandLineFor(const std::string& patch_exe, const std::string& target_dir,
                          std::string* line, std::string* err);

}  // namespace patchbuild
