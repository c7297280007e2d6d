// Runs of the updater with the scripted engine: a filled copy of updater-scripted.exe in a fresh
// scratch folder, whose patch data is the engine's script, started with that folder as its
// current directory so that the script's "log" lands there.
#pragma once

#include <string>
#include <vector>

#include "tests/win/driver/fixture.h"
#include "tests/win/driver/win_driver.h"

namespace wintest {

struct ScriptedUpdater {
  std::string dir;  // scratch folder, trailing backslash
  std::string exe;  // the filled updater inside it
  std::string log_path() const { return dir + "engine.log"; }
  // The run's temporary folder (TMP and TEMP of the started updater).
  std::string temp_dir() const { return dir + "tmp\\"; }
  // The engine's log, or "" when it wrote none.
  std::string Log() const;
};

// Fills a copy of `template_name` (in BinDir) with `slots` and `script` as patch data. The
// script should start with "log engine.log" when the test reads the log.
bool MakeScriptedUpdater(const std::string& test_name, const SlotOverrides& slots,
                         const std::string& script, ScriptedUpdater* out, std::string* err,
                         const std::string& template_name = "updater-scripted.exe");

// Starts the filled updater with the command-line tail `args` in its folder, with its own
// temporary folder.
bool StartUpdater(const ScriptedUpdater& u, const std::string& args, Process* p);

// Names of the files in `dir` (trailing backslash) that match `pattern`.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& pattern);

}  // namespace wintest
