/*
 * Runs the engine on a directory tree and gathers what it says into a report. NativeApply and
 * NativeUndo act on the disk itself, VerifyApply on an overlay that keeps the changes in memory.
 * In all three, AnsiNamesFileSystem sits between the engine and the tree, and ToolMessenger fills
 * the report through a pointer while the engine runs. The code page is therefore checked before a
 * messenger or file system is built on it.
 */
#include "patchbuild/native_apply.h"

#include <cstdio>
#include <filesystem>

#include "patchbuild/ansi_names_fs.h"
#include "patchbuild/cli.h"
#include "patchbuild/overlay_fs.h"
#include "patchbuild/rehearsal.h"
#include "patchengine/core/engine.h"
#include "patchengine/core/posix_fs.h"

namespace patchbuild {
namespace {

namespace ve = velmora::engine;
namespace vf = velmora::fs;
using velmora::patch::Result;

// Answers the engine as a person at a terminal who said yes to everything beforehand.
class ToolMessenger : public ve::Messenger {
 public:
  // Keeps references to the options and names and a pointer to the report, so all three must
  // outlive the messenger.
  ToolMessenger(const NativeApplyOptions& o, const CodepageNames& names, EngineReport* report,
                bool live)
      : o_(o), names_(names), report_(report), live_(live) {}

  bool Send(const ve::Message& m, std::string* answer) override {
    // Cleared first, so a message that asks nothing, or an id not listed below, gets an empty
    // answer.
    answer->clear();
    const std::string text = names_.TextToUtf8(m.text);
    switch (m.id) {
      case ve::kMsgInfo:
        report_->infos.push_back(text);
        if (live_ && !o_.quiet) std::printf("%s\n", text.c_str());
        break;
      case ve::kMsgDetail:
        if (live_ && o_.verbose) std::printf("%s\n", text.c_str());
        break;
      case ve::kMsgFileBegin:
        if (live_ && o_.verbose) std::printf("processing %s\n", text.c_str());
        break;
      case ve::kMsgWarning:
        report_->warnings.push_back(text);
        if (live_) PrintWarning(text);
        break;
      // Errors are not printed even in a live run; the caller finds them in the report.
      case ve::kMsgError:
        report_->errors.push_back(text);
        break;
      case ve::kMsgFileCount:
        *answer = std::string("COMBINE");
        break;
      case ve::kMsgPassword:
        *answer = o_.password;
        break;
      case ve::kMsgBadPassword:
        report_->password_refused = true;
        break;
      case ve::kMsgConfirmLocation:
        *answer = std::string("Y");
        break;
      default:
        break;
    }
    return true;
  }

 private:
  const NativeApplyOptions& o_;
  const CodepageNames& names_;
  EngineReport* report_;
  bool live_;
};

// False (with the result and the reason in `report`) when the code page is not known here.
bool CodepageKnown(const CodepageNames& names, int codepage, EngineReport* report) {
  // Shared by the two functions that return a report; VerifyApply has an `err` string to fill
  // instead.
  if (names.ok()) return true;
  report->result = Result::kBadCommandLine;
  report->errors.push_back("ANSI code page " + std::to_string(codepage) +
                           " is not known to this system; give another with --ansi-codepage");
  return false;
}

}  // namespace

EngineReport NativeApply(const NativeApplyOptions& o) {
  EngineReport report;
  std::string line, err;
  if (!EngineCommandLineFor(o.patch_exe, o.target_dir, o.switches, &line, &err)) {
    report.result = Result::kBadCommandLine;
    report.errors.push_back(err);
    return report;
  }
  const CodepageNames names(o.ansi_codepage);
  if (!CodepageKnown(names, o.ansi_codepage, &report)) return report;
  ToolMessenger messenger(o, names, &report, true);
  vf::PosixFileSystem disk;
  AnsiNamesFileSystem fs(disk, names);
  report.result = ve::RunEngine(line, messenger, fs, RehearsalPlaces(o.target_dir));
  return report;
}

bool VerifyApply(const NativeApplyOptions& o, VerifyReport* report, std::string* err) {
  std::string line;
  if (!EngineCommandLineFor(o.patch_exe, o.target_dir, o.switches, &line, err)) return false;
  // With an error code, a lookup that fails counts as "no journal" instead of throwing.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(o.target_dir) / std::string(ve::kJournalName),
                              ec)) {
    // The engine would first finish or undo the interrupted update, which is a change.
    *err = o.target_dir +
           ": an interrupted update is pending there; apply an update to it to finish that first";
    return false;
  }
  const CodepageNames names(o.ansi_codepage);
  if (!names.ok()) {
    *err = "ANSI code page " + std::to_string(o.ansi_codepage) +
           " is not known to this system; give another with --ansi-codepage";
    return false;
  }
  // Filled locally and moved out at the end, so `*report` stays untouched whenever this returns
  // false.
  VerifyReport r;
  ToolMessenger messenger(o, names, &r, false);
  // The whole apply runs, its changes held in memory: every check and every warning of a real run.
  OverlayFileSystem overlay;
  AnsiNamesFileSystem fs(overlay, names);
  r.result = ve::RunEngine(line, messenger, fs, RehearsalPlaces(o.target_dir));
  // A run that ends by asking for a restart has applied as well.
  r.applies = r.result == Result::kOk || r.result == Result::kRestartNeeded;
  // The overlay notes the act of changing, not a difference in content: even setting a file time
  // makes this false.
  r.already_new = r.applies && !overlay.changed();
  *report = std::move(r);
  return true;
}

EngineReport NativeUndo(const std::string& target_dir, bool quiet, int ansi_codepage) {
  EngineReport report;
  // These options serve the messenger alone; `verbose` keeps its default, so detail texts are not
  // shown during an undo.
  NativeApplyOptions o;
  o.quiet = quiet;
  o.ansi_codepage = ansi_codepage;
  const CodepageNames names(ansi_codepage);
  if (!CodepageKnown(names, ansi_codepage, &report)) return report;
  ToolMessenger messenger(o, names, &report, true);
  vf::PosixFileSystem disk;
  AnsiNamesFileSystem fs(disk, names);
  std::error_code ec;
  report.result =
      ve::RestoreUndo(std::filesystem::absolute(target_dir, ec).string(), messenger, fs);
  return report;
}

}  // namespace patchbuild
