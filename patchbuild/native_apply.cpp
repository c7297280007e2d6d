#include "patchbuild/native_apply.h"

#include <cstdio>
#include <filesystem>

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
  ToolMessenger(const NativeApplyOptions& o, EngineReport* report, bool live)
      : o_(o), report_(report), live_(live) {}

  bool Send(const ve::Message& m, std::string* answer) override {
    answer->clear();
    switch (m.id) {
      case ve::kMsgInfo:
        report_->infos.push_back(m.text);
        if (live_ && !o_.quiet) std::printf("%s\n", m.text.c_str());
        break;
      case ve::kMsgDetail:
        if (live_ && o_.verbose) std::printf("%s\n", m.text.c_str());
        break;
      case ve::kMsgFileBegin:
        if (live_ && o_.verbose) std::printf("processing %s\n", m.text.c_str());
        break;
      case ve::kMsgWarning:
        report_->warnings.push_back(m.text);
        if (live_) PrintWarning(m.text);
        break;
      case ve::kMsgError:
        report_->errors.push_back(m.text);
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
  EngineReport* report_;
  bool live_;
};

}  // namespace

EngineReport NativeApply(const NativeApplyOptions& o) {
  EngineReport report;
  std::string line, err;
  if (!EngineCommandLineFor(o.patch_exe, o.target_dir, o.switches, &line, &err)) {
    report.result = Result::kBadCommandLine;
    report.errors.push_back(err);
    return report;
  }
  ToolMessenger messenger(o, &report, true);
  vf::PosixFileSystem fs;
  report.result = ve::RunEngine(line, messenger, fs, RehearsalPlaces(o.target_dir));
  return report;
}

bool VerifyApply(const NativeApplyOptions& o, VerifyReport* report, std::string* err) {
  std::string line;
  if (!EngineCommandLineFor(o.patch_exe, o.target_dir, o.switches, &line, err)) return false;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(o.target_dir) / std::string(ve::kJournalName),
                              ec)) {
    // The engine would first finish or undo the interrupted update, which is a change.
    *err = o.target_dir +
           ": an interrupted update is pending there; apply an update to it to finish that first";
    return false;
  }
  VerifyReport r;
  ToolMessenger messenger(o, &r, false);
  // The whole apply runs, its changes held in memory: every check and every warning of a real run.
  OverlayFileSystem fs;
  r.result = ve::RunEngine(line, messenger, fs, RehearsalPlaces(o.target_dir));
  r.applies = r.result == Result::kOk || r.result == Result::kRestartNeeded;
  r.already_new = r.applies && !fs.changed();
  *report = std::move(r);
  return true;
}

EngineReport NativeUndo(const std::string& target_dir, bool quiet) {
  EngineReport report;
  NativeApplyOptions o;
  o.quiet = quiet;
  ToolMessenger messenger(o, &report, true);
  vf::PosixFileSystem fs;
  std::error_code ec;
  report.result =
      ve::RestoreUndo(std::filesystem::absolute(target_dir, ec).string(), messenger, fs);
  return report;
}

}  // namespace patchbuild
